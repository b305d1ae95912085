// DOMException, Event, EventTarget, AbortSignal and AbortController as browsers have them, for
// the parts that a script without a page uses: abort reasons, listeners, "abort" events.
(() => {
  "use strict";

  const host = globalThis.velmora;

  if (typeof globalThis.DOMException === "function") {
    host._defineClass("DOMException", globalThis.DOMException);
  } else {
    const codes = {
      IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4, InvalidCharacterError: 5,
      NoModificationAllowedError: 7, NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11,
      SyntaxError: 12, InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15,
      TypeMismatchError: 17, SecurityError: 18, NetworkError: 19, AbortError: 20, URLMismatchError: 21,
      QuotaExceededError: 22, TimeoutError: 23, InvalidNodeTypeError: 24, DataCloneError: 25,
    };
    class DOMException extends Error {
      constructor(message = "", name = "Error") {
        super(String(message));
        Object.defineProperty(this, "name", { value: String(name), configurable: true, writable: true });
      }
      get code() {
        return codes[this.name] ?? 0;
      }
    }
    for (const [name, code] of Object.entries(codes)) {
      const constant = name.replace(/([a-z])([A-Z])/g, "$1_$2").toUpperCase().replace(/_ERROR$/, "_ERR");
      Object.defineProperty(DOMException, constant, { value: code, enumerable: true });
    }
    host._defineClass("DOMException", DOMException);
  }
  const { DOMException } = host._classes;

  class Event {
    constructor(type, init = {}) {
      if (arguments.length === 0) throw new TypeError("Event: 1 argument required");
      this.type = String(type);
      this.bubbles = Boolean(init.bubbles);
      this.cancelable = Boolean(init.cancelable);
      this.composed = Boolean(init.composed);
      this.defaultPrevented = false;
      this.target = null;
      this.currentTarget = null;
      this.timeStamp = Date.now();
      this.isTrusted = false;
      this._stopped = false;
    }
    preventDefault() {
      if (this.cancelable) this.defaultPrevented = true;
    }
    stopPropagation() {}
    stopImmediatePropagation() {
      this._stopped = true;
    }
  }

  const listenersOf = new WeakMap();

  class EventTarget {
    constructor() {
      listenersOf.set(this, new Map());
    }

    addEventListener(type, listener, options = {}) {
      if (listener === null || listener === undefined) return;
      const opts = typeof options === "boolean" ? { capture: options } : options ?? {};
      if (opts.signal?.aborted) return;
      const all = listenersOf.get(this);
      const list = all.get(String(type)) ?? [];
      if (list.some((entry) => entry.listener === listener && entry.capture === Boolean(opts.capture))) return;
      const entry = { listener, capture: Boolean(opts.capture), once: Boolean(opts.once), removed: false };
      list.push(entry);
      all.set(String(type), list);
      opts.signal?.addEventListener("abort", () => this.removeEventListener(type, listener, opts));
    }

    removeEventListener(type, listener, options = {}) {
      const capture = typeof options === "boolean" ? options : Boolean(options?.capture);
      const list = listenersOf.get(this).get(String(type));
      if (!list) return;
      const index = list.findIndex((entry) => entry.listener === listener && entry.capture === capture);
      if (index < 0) return;
      list[index].removed = true;
      list.splice(index, 1);
    }

    dispatchEvent(event) {
      if (!(event instanceof Event)) throw new TypeError("dispatchEvent: the argument must be an Event");
      event.target = this;
      event.currentTarget = this;
      const handler = this[`on${event.type}`];
      const list = [...(listenersOf.get(this).get(event.type) ?? [])];
      // A failing listener is reported and the others still run, as in browsers.
      const report = (error) => Promise.reject(error);
      if (typeof handler === "function") {
        try {
          handler.call(this, event);
        } catch (error) {
          report(error);
        }
      }
      for (const entry of list) {
        if (entry.removed || event._stopped) continue;
        if (entry.once) this.removeEventListener(event.type, entry.listener, { capture: entry.capture });
        try {
          if (typeof entry.listener === "function") entry.listener.call(this, event);
          else entry.listener.handleEvent(event);
        } catch (error) {
          report(error);
        }
      }
      event.currentTarget = null;
      return !event.defaultPrevented;
    }
  }

  const abortError = () => new DOMException("This operation was aborted", "AbortError");
  const internal = Symbol("AbortSignal");
  let signalCount = 0;  // orders the signals as they were made
  let abortCount = 0;   // orders the aborts of plain signals
  const byAge = (a, b) => a._serial - b._serial;

  class AbortSignal extends EventTarget {
    constructor(key) {
      if (key !== internal) throw new TypeError("Illegal constructor");
      super();
      this._serial = ++signalCount;
      this._aborted = false;
      this._reason = undefined;
      this._abortOrder = 0;
      this._onabort = null;
      // A signal made by any() follows the plain signals behind it, never another such signal:
      // one abort then reaches every follower in the order they were made. A plain signal holds
      // only the followers that something listens to: one that nothing listens to is never kept
      // by its sources (it reads whether they aborted when asked), so a long-lived signal does not
      // gather every follower made from it.
      this._dependent = false;
      this._sources = [];
      this._dependents = new Set();
    }

    // A follower takes the abort of the source that aborted first.
    _sync() {
      if (this._aborted || !this._dependent) return;
      let first = null;
      for (const source of this._sources)
        if (source._aborted && (first === null || source._abortOrder < first._abortOrder)) first = source;
      if (first === null) return;
      this._aborted = true;
      this._reason = first._reason;
      this._leaveSources();
    }

    _leaveSources() {
      for (const source of this._sources) source._dependents.delete(this);
    }

    // A follower is in its sources' lists while it has an abort listener or handler.
    _updateFollowing() {
      if (!this._dependent) return;
      this._sync();
      if (this._aborted) return;
      const listened = typeof this._onabort === "function" || (listenersOf.get(this).get("abort")?.length ?? 0) > 0;
      if (!listened) {
        this._leaveSources();
        return;
      }
      for (const source of this._sources) source._dependents.add(this);
    }

    addEventListener(type, listener, options) {
      super.addEventListener(type, listener, options);
      this._updateFollowing();
    }

    removeEventListener(type, listener, options) {
      super.removeEventListener(type, listener, options);
      this._updateFollowing();
    }

    get onabort() {
      return this._onabort;
    }

    set onabort(handler) {
      this._onabort = handler;
      this._updateFollowing();
    }

    get aborted() {
      this._sync();
      return this._aborted;
    }

    get reason() {
      this._sync();
      return this._reason;
    }

    throwIfAborted() {
      this._sync();
      if (this._aborted) throw this._reason;
    }

    // Every follower is aborted before any listener runs, and the signal's own listeners run
    // before its followers'.
    _signalAbort(reason) {
      if (this._aborted) return;
      this._aborted = true;
      this._reason = reason === undefined ? abortError() : reason;
      this._abortOrder = ++abortCount;
      const followers = [];
      for (const follower of [...this._dependents].sort(byAge)) {
        if (follower._aborted) continue;
        follower._aborted = true;
        follower._reason = this._reason;
        followers.push(follower);
      }
      this._dependents.clear();
      for (const follower of followers) follower._leaveSources();
      this.dispatchEvent(new Event("abort"));
      for (const follower of followers) follower.dispatchEvent(new Event("abort"));
    }

    static abort(reason) {
      const signal = new AbortSignal(internal);
      signal._signalAbort(reason);
      return signal;
    }

    static timeout(milliseconds) {
      const signal = new AbortSignal(internal);
      globalThis.setTimeout(() => {
        signal._signalAbort(new DOMException("The operation timed out.", "TimeoutError"));
      }, Number(milliseconds));
      return signal;
    }

    static any(signals) {
      const signal = new AbortSignal(internal);
      const list = [...signals];
      for (const each of list) {
        if (!(each instanceof AbortSignal)) throw new TypeError("AbortSignal.any: every entry must be an AbortSignal");
      }
      const already = list.find((each) => each.aborted);
      if (already) {
        signal._aborted = true;
        signal._reason = already.reason;
        return signal;
      }
      signal._dependent = true;
      for (const each of list) {
        for (const source of each._dependent ? each._sources : [each]) {
          if (!signal._sources.includes(source)) signal._sources.push(source);
        }
      }
      return signal;
    }
  }

  class AbortController {
    constructor() {
      this._signal = new AbortSignal(internal);
    }

    get signal() {
      return this._signal;
    }

    abort(reason) {
      this._signal._signalAbort(reason);
    }
  }

  host._defineClass("Event", Event);
  host._defineClass("EventTarget", EventTarget);
  host._defineClass("AbortSignal", AbortSignal);
  host._defineClass("AbortController", AbortController);
})();
