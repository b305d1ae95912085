// ReadableStream, WritableStream, TransformStream and their readers, writers and queuing
// strategies: the web-streams-polyfill package, put on the global object. It finds
// queueMicrotask (Velmora.js) and, once loaded, AbortController.
// @bundle web-streams-polyfill/dist/polyfill.js
globalThis.velmora._defineClass("ReadableStream", globalThis.ReadableStream);
