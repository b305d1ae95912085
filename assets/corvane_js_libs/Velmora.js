// The host library every plugin engine loads first: the root object `velmora` through which the
// host and the plugin's script meet, logging, timers built on the host's own, and atob/btoa.
(() => {
  "use strict";

  // The engine's bridge, taken now: a script that later replaces the global cannot intercept it.
  const bridge = globalThis.sendMessage;
  // The engine's native UTF-8 codec, for the text classes and the bodies of fetch; hidden from scripts.
  const utf8 = globalThis.__utf8;
  delete globalThis.__utf8;

  const isBinary = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);

  const bytesOf = (value) =>
    value instanceof ArrayBuffer
      ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);

  // JSON has no bytes: typed arrays, DataViews and ArrayBuffers travel as lists of byte values.
  // Values without bytes go to JSON.stringify as they are; the copy is made only when needed.
  const holdsBinary = (value, depth) => {
    if (value === null || typeof value !== "object" || depth > 64) return false;
    if (isBinary(value)) return true;
    if (typeof value.toJSON === "function") return false;
    for (const key in value) {
      if (Object.prototype.hasOwnProperty.call(value, key) && holdsBinary(value[key], depth + 1)) return true;
    }
    return false;
  };

  const withByteLists = (value, depth) => {
    if (value === null || typeof value !== "object") return value;
    if (isBinary(value)) return Array.from(bytesOf(value));
    if (typeof value.toJSON === "function") return value;
    if (depth > 64) return value;  // JSON.stringify reports a cycle itself
    if (Array.isArray(value)) return value.map((element) => withByteLists(element, depth + 1));
    const copy = {};
    for (const key in value) {
      if (Object.prototype.hasOwnProperty.call(value, key)) copy[key] = withByteLists(value[key], depth + 1);
    }
    return copy;
  };

  const toWire = (arg) => JSON.stringify(holdsBinary(arg, 0) ? withByteLists(arg, 0) : arg);

  // Calls a host channel; a synchronous answer comes back as it is, a later one as a promise.
  const call = (channel, arg) => bridge(channel, toWire(arg));

  // Always a promise, settled by the channel's answer: a host failure (thrown at once or later)
  // rejects it with that error.
  const promised = (send) =>
    new Promise((resolve) => {
      resolve(send());
    });
  const callAsync = (channel, arg) => promised(() => call(channel, arg));

  const textOf = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
    if (value === undefined) return "undefined";
    if (typeof value === "function" || typeof value === "symbol" || typeof value === "bigint") return String(value);
    try {
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (_) {
      return String(value);
    }
  };

  // Logging never throws into the script: when the host cannot take the line, it is dropped.
  const logLine = (color, values) => {
    try {
      call("KY.logger.logGeneral", { s: values.map(textOf).join(" "), color });
    } catch (_) {
      // nothing else to report it to
    }
  };

  const makeLogger = () => ({
    log: (...values) => logLine("", values),
    info: (...values) => logLine("green", values),
    debug: (...values) => logLine("cyan", values),
    warn: (...values) => logLine("yellow", values),
    error: (...values) => logLine("red", values),
  });

  // Stack mapping: scripts run unbundled, so positions are already the script's own and an error
  // maps to itself. Texts pass through exactly, backticks, backslashes and "${" included.
  const mapper = {
    mapStacktraceAsync: async (errorText) => String(errorText),
  };

  const addMappingsToErrorAsync = async (error, _codeText) => {
    if (error !== null && typeof error === "object" && typeof error.message === "string") {
      if (error instanceof Error) return error;
      return { message: error.message, stack: typeof error.stack === "string" ? error.stack : "" };
    }
    return { message: String(error), stack: "" };
  };

  // Named functions of the script that the host calls back by name: one pool per page, the
  // actions of an open menu, the settings controls, a download's fetch and abort.
  class FunctionPool {
    constructor(name) {
      this.name = name;
      this._functions = new Map();
      this._counter = 0;
    }

    // Stores `fn` and gives its name: `name` when given (a control's id, "fetch"), else a fresh one.
    // The arguments may also come as (name, fn).
    add(fn, name) {
      if (typeof fn === "string" && typeof name === "function") [fn, name] = [name, fn];
      if (typeof fn !== "function") throw new TypeError(`Pool "${this.name}": only functions can be added`);
      const key = name === undefined || name === null ? `${this.name}#${this._counter++}` : String(name);
      this._functions.set(key, fn);
      return key;
    }

    get(name) {
      const fn = this._functions.get(String(name));
      if (fn === undefined) throw new Error(`Pool "${this.name}" has no function "${name}"`);
      return fn;
    }

    has(name) {
      return this._functions.has(String(name));
    }

    delete(name) {
      return this._functions.delete(String(name));
    }

    get size() {
      return this._functions.size;
    }
  }

  const pools = new Map();
  const poolManager = {
    // A pool made again under the same name starts empty.
    makePool(name) {
      const pool = new FunctionPool(String(name));
      pools.set(String(name), pool);
      return pool;
    },
    getPool(name) {
      const pool = pools.get(String(name));
      if (pool === undefined) throw new Error(`No function pool "${name}"`);
      return pool;
    },
    hasPool(name) {
      return pools.has(String(name));
    },
    deletePool(name) {
      return pools.delete(String(name));
    },
  };

  const runtimeLogger = makeLogger();

  // The classes the libraries define, as each library left them. The libraries find one another's
  // classes here, never by their global names, which a plugin's own top-level declaration
  // (`const URL = ...`) takes over; once defined, an entry cannot be replaced.
  const classes = Object.create(null);
  const defineClass = (name, value) => {
    Object.defineProperty(classes, name, { value, enumerable: true });
    globalThis[name] = value;
  };

  globalThis.velmora = {
    runtime: {
      logger: runtimeLogger,
      _mapper: mapper,
      addMappingsToErrorAsync,
    },
    // Labelled lines of the host's own reports.
    logger: {
      log: (label, text) => logLine("", [label, text]),
      warn: (label, text) => logLine("yellow", [label, text]),
      error: (label, text) => logLine("red", [label, text]),
    },
    // A "PS." host function of the plugin's source, always answered as a promise.
    _PS: (name, arg) => callAsync(`PS.${name}`, arg),
    // A worker channel ("KY." names without the prefix).
    _KY: (name, arg) => callAsync(`KY.${name}`, arg),
    // The same, with the argument handed over as the value it is: its bytes cross as bytes, in one
    // copy, where JSON would carry each byte as a number.
    _KYValue: (name, arg) => promised(() => bridge(`KY.${name}`, arg)),
    _call: call,
    _utf8: utf8,
    _callAsync: callAsync,
    _poolManager: poolManager,
    _classes: classes,
    _defineClass: defineClass,
    FunctionPool,
    // The entries of the item menu being built: {text, icon, callback}.
    _actions: [],
    // Listener slots the host calls while they are set.
    source: { eventListeners: { scrollEnd: null } },
    queue: { eventListeners: { musicItemChange: null } },
    playback: { eventListeners: { counterUpdate: null } },
  };

  globalThis.console = makeLogger();

  // As browsers do, atob ignores ASCII white space.
  globalThis.atob = (text) => call("atob", String(text).replace(/[\t\n\f\r ]/g, ""));
  globalThis.btoa = (text) => call("btoa", String(text));

  globalThis.queueMicrotask = (callback) => {
    if (typeof callback !== "function") throw new TypeError("queueMicrotask: the callback must be a function");
    Promise.resolve().then(() => callback());
  };

  // Intervals chain the host's one-shot timers; setTimeout is looked up at each turn because the
  // host defines it after the libraries.
  const intervals = new Map();
  let intervalCounter = 0;
  globalThis.setInterval = (callback, delay, ...args) => {
    if (typeof callback !== "function") throw new TypeError("setInterval: the callback must be a function");
    const id = ++intervalCounter;
    const interval = { timeout: undefined };
    const schedule = () => {
      interval.timeout = globalThis.setTimeout(tick, delay);
    };
    const tick = () => {
      if (!intervals.has(id)) return;
      schedule();
      return callback(...args);
    };
    intervals.set(id, interval);
    schedule();
    return id;
  };
  globalThis.clearInterval = (id) => {
    const interval = intervals.get(id);
    if (interval === undefined) return;
    intervals.delete(id);
    if (interval.timeout !== undefined) globalThis.clearTimeout(interval.timeout);
  };
})();
