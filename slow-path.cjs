'use strict';
// What index.cjs needs only off its usual way: the errors when no build
// loads, Deno's permission to read the environment, and Bun's function
// names.

// Quoted, so that a space or an empty part shows.
function unknownBinding(name, value) {
  return new Error(`${name}: HDNTS_LINK_BINDING=${JSON.stringify(value)} names no ` +
    'build (napi or v8; unset, the loader chooses)');
}

// Whether Deno lets the script read this environment variable already:
// asking would prompt on a terminal, and throw elsewhere.
function denoMayRead(variable) {
  return globalThis.Deno.permissions?.querySync?.({ name: 'env', variable })
    .state === 'granted';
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

// The runtime as a user knows it: Bun and Deno by their own versions.
function runtime() {
  const { versions } = process;
  const node = `${process.version} (ABI ${versions.modules})`;
  if (versions.bun) return `Bun ${versions.bun}, as Node ${node}`;
  if (versions.deno) return `Deno ${versions.deno}, as Node ${node}`;
  return `Node ${node}`;
}

// What to do, from what failed and where.
function advice(name, tried, forced) {
  const { versions } = process;
  const failed = (pattern) => tried.some((line) => pattern.test(line));
  const napiInstead = 'unset HDNTS_LINK_BINDING, or set it to napi, to take the ' +
    'Node-API build.';
  if (failed(/loading addons is disabled/)) {
    // The same words for both: process.permission is there only under the
    // permission model.
    return process.permission
      ? 'Node\'s permission model keeps native addons out unless it is ' +
        'given --allow-addons as well.'
      : 'Node runs with --no-addons (on its command line, in NODE_OPTIONS ' +
        'or in a worker\'s execArgv), and this package is a native addon.';
  }
  if (versions.deno && failed(/--allow-ffi/)) {
    return 'Deno loads a native addon only with --allow-ffi: ' +
      '`deno run --allow-ffi main.js`, for example.';
  }
  if (forced === 'v8') {
    if (versions.deno) return `Deno loads only the Node-API build: ${napiInstead}`;
    if (versions.bun) {
      return 'Bun loads the per-line build in one thread at a time (a load ' +
        'fails while another thread that loaded it runs), and only one built ' +
        `for its ABI: ${napiInstead}`;
    }
    if (failed(/non context-aware|refused this build's first load/)) {
      return 'Node refused the per-line build (as under --force-context-aware): ' +
        napiInstead;
    }
  }
  return 'Build it from source with a C++ compiler, make and python3: ' +
    `\`HDNTS_LINK_BUILD_FROM_SOURCE=1 npm rebuild ${name}\`.`;
}

// `forced` is HDNTS_LINK_BINDING as the loader read it.
function noBuild(name, tried, forced) {
  const { platform, arch } = process;
  return new Error(`${name}: no build loads in ${runtime()} on ${platform}-${arch}. ` +
    `Tried:\n${tried.join('\n')}\n${advice(name, tried, forced)}`);
}

function nameFunctions(exports) {
  for (const [key, value] of Object.entries(exports)) {
    if (value.name !== key) Object.defineProperty(value, 'name', { value: key });
  }
}

module.exports = { unknownBinding, denoMayRead, adopt, forget, reason, noBuild, nameFunctions };
