'use strict';
// What index.cjs needs only off its usual way: the errors when no build
// loads, and Bun's function names.

function unknownBinding(name, value) {
  return new Error(`${name}: HDNTS_LINK_BINDING=${value} names no build ` +
    '(napi or v8)');
}

// A module required before is a child of each module that requires it,
// as after require.
function adopt(parent, child) {
  if (!parent.children.includes(child)) parent.children.push(child);
  return child;
}

// A module that failed to load is no child of its parent, as after require.
function forget(parent, child) {
  const index = parent.children.indexOf(child);
  if (index !== -1) parent.children.splice(index, 1);
}

// The first line of the error, or "not found" for require's own.
function reason(error, file) {
  const missing = error.code === 'MODULE_NOT_FOUND' && error.message.includes(file);
  return missing ? 'not found' : error.message.split('\n')[0];
}

function noBuild(name, tried) {
  const { platform, arch, versions } = process;
  return new Error(`${name}: no build loads in ${versions.bun ? 'Bun'
    : versions.deno ? 'Deno' : 'Node'} ${process.version} (ABI ` +
    `${versions.modules}) on ${platform}-${arch}. Tried:\n` +
    `${tried.join('\n')}\n${process.env.HDNTS_LINK_BINDING === 'v8' &&
      tried.some((line) => /non context-aware|refused this build's first load/.test(line))
      ? 'Node refused the per-line build (as under --force-context-aware): unset ' +
        'HDNTS_LINK_BINDING, or set it to napi, to take the Node-API build.'
      : 'Build it from source with a C++ compiler, make and python3: ' +
        `\`HDNTS_LINK_BUILD_FROM_SOURCE=1 npm rebuild ${name}\`.`}`);
}

function nameFunctions(exports) {
  for (const [key, value] of Object.entries(exports)) {
    if (value.name !== key) Object.defineProperty(value, 'name', { value: key });
  }
}

module.exports = { unknownBinding, adopt, forget, reason, noBuild, nameFunctions };
