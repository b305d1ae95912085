// ReadableStream, WritableStream, TransformStream and their readers, writers and queuing
// strategies: the web-streams-polyfill package, put on the global object. It finds
// queueMicrotask (Velmora.js) and, at each WritableStream it makes, AbortController.
{
  // The package looks AbortController up by its bare name each time, which a plugin's own
  // top-level declaration would take over: this nearer binding gives it the libraries' own class,
  // which AbortController.js defines after this library.
  const classes = globalThis.velmora._classes;
  const AbortController = function AbortController() {
    return new classes.AbortController();
  };
  // @bundle web-streams-polyfill/dist/polyfill.js
}
globalThis.velmora._defineClass("ReadableStream", globalThis.ReadableStream);
