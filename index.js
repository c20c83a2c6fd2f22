'use strict';
// The module's own exports object, as the native module "link" fills it.
module.exports = require('./build/Release/link.node');
