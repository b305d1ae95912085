// fetch, Request and Response over the worker's fetching channels: "KY.fetch" for a plain fetch,
// and a registered byte fetcher ("KY.BytesFetcher.*") when the request carries a signal, so that
// an abort can stop it before the response has arrived. The body of a response is read whole
// (getBytes) or, through `body`, piece by piece (getChunk) as the reader asks for it.
(() => {
  "use strict";

  const host = globalThis.velmora;
  // Headers and FormData load after this library: their classes are looked up when used.
  const lib = host._classes;

  const toBytes = (value) => {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    if (Array.isArray(value)) return Uint8Array.from(value);
    throw new TypeError("The host answered something that is not bytes");
  };

  const concat = (chunks) => {
    const size = chunks.reduce((sum, chunk) => sum + chunk.byteLength, 0);
    const out = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      out.set(chunk, at);
      at += chunk.byteLength;
    }
    return out;
  };

  const readAll = async (stream) => {
    const reader = stream.getReader();
    const chunks = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return concat(chunks);
      chunks.push(toBytes(value));
    }
  };

  // Settles as `work` does, or rejects with the signal's reason once it aborts first. The
  // listener goes with the race: a long-lived signal keeps nothing of it.
  const raceAbort = (work, signal) => {
    let onAbort;
    const aborted = new Promise((_, reject) => {
      onAbort = () => reject(signal.reason);
      if (signal.aborted) onAbort();
      else signal.addEventListener("abort", onAbort);
    });
    return Promise.race([work, aborted]).finally(() => signal.removeEventListener("abort", onAbort));
  };

  // The body of a response that the host is fetching: read once, whole or in pieces.
  class HostBody {
    constructor(raw, signal, onDone) {
      this._raw = raw;
      this._signal = signal;
      this._onDone = onDone;
      this._controller = null;
    }

    _finish() {
      const done = this._onDone;
      this._onDone = null;
      if (done) done();
    }

    _failure(error) {
      return this._signal?.aborted ? this._signal.reason : error;
    }

    async readAll() {
      try {
        const reading = this._raw.getBytes();
        const bytes = await (this._signal ? raceAbort(reading, this._signal) : reading);
        return toBytes(bytes);
      } catch (error) {
        throw this._failure(error);
      } finally {
        this._finish();
      }
    }

    stream() {
      const body = this;
      return new lib.ReadableStream(
        {
          start(controller) {
            body._controller = controller;
          },
          async pull(controller) {
            try {
              for (;;) {
                const chunk = await body._raw.getChunk();
                if (body._signal?.aborted) throw body._signal.reason;
                if (chunk === null || chunk === undefined) {
                  body._finish();
                  controller.close();
                  return;
                }
                const bytes = toBytes(chunk);
                // An empty piece answers no read: ask again.
                if (bytes.byteLength === 0) continue;
                controller.enqueue(bytes);
                return;
              }
            } catch (error) {
              body._finish();
              controller.error(body._failure(error));
            }
          },
          cancel() {
            body._finish();
            try {
              body._raw.abort();
            } catch (_) {
              // the fetch has ended anyway
            }
          },
        },
        { highWaterMark: 0 },
      );
    }

    // The signal fired: a reader waiting on the stream fails at once.
    abort(reason) {
      try {
        this._controller?.error(reason);
      } catch (_) {
        // already closed
      }
    }
  }

  const nullBodyStatus = (status) => status === 101 || status === 103 || status === 204 || status === 205 || status === 304;

  // What a body init becomes: the text or bytes (or stream) to send and the Content-Type it implies.
  const extractBody = (body) => {
    if (body === undefined || body === null) return { source: null, contentType: null };
    if (typeof body === "string") return { source: body, contentType: "text/plain;charset=UTF-8" };
    if (body instanceof lib.URLSearchParams)
      return { source: body.toString(), contentType: "application/x-www-form-urlencoded;charset=UTF-8" };
    if (body instanceof lib.FormData) {
      const { body: text, contentType } = body._toMultipart();
      return { source: text, contentType };
    }
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return { source: toBytes(body).slice(), contentType: null };
    if (body instanceof lib.ReadableStream) return { source: body, contentType: null };
    return { source: String(body), contentType: "text/plain;charset=UTF-8" };
  };

  class Body {
    _initBody(source) {
      this._source = source;
      this._stream = null;
      this._used = false;
    }

    get body() {
      if (this._source === null) return null;
      if (this._stream === null) {
        const source = this._source;
        if (source instanceof lib.ReadableStream) this._stream = source;
        else if (source instanceof HostBody) this._stream = this._used ? closedStream() : source.stream();
        else this._stream = new lib.ReadableStream({
          pull(controller) {
            controller.enqueue(typeof source === "string" ? new lib.TextEncoder().encode(source) : source.slice());
            controller.close();
          },
        });
      }
      return this._stream;
    }

    get bodyUsed() {
      return this._used || (this._stream !== null && this._stream._disturbed === true);
    }

    async _bytes() {
      if (this.bodyUsed) throw new TypeError("The body has already been read");
      if (this._stream !== null && this._stream.locked) throw new TypeError("The body is locked by a reader");
      const source = this._source;
      if (source === null) {
        this._used = true;
        return new Uint8Array(0);
      }
      if (this._stream === null && !(source instanceof lib.ReadableStream)) {
        this._used = true;
        if (typeof source === "string") return new lib.TextEncoder().encode(source);
        if (source instanceof HostBody) return source.readAll();
        return source.slice();
      }
      this._used = true;
      return readAll(this.body);
    }

    async arrayBuffer() {
      const bytes = await this._bytes();
      return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer : bytes.slice().buffer;
    }

    async bytes() {
      return this._bytes();
    }

    async text() {
      if (typeof this._source === "string" && this._stream === null && !this.bodyUsed) {
        this._used = true;
        return this._source;
      }
      return new lib.TextDecoder().decode(await this._bytes());
    }

    async json() {
      if (typeof this._source === "string" && this._stream === null && !this.bodyUsed) return JSON.parse(await this.text());
      // Parsed from the bytes: the text of a large body is never a string of its own.
      return host._utf8.parseJson(await this._bytes());
    }
  }

  const closedStream = () =>
    new lib.ReadableStream({
      start(controller) {
        controller.close();
      },
    });

  const methods = ["DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH"];
  const normalizeMethod = (method) => {
    const text = String(method);
    if (!/^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/.test(text)) throw new TypeError(`"${text}" is not a valid HTTP method`);
    const upper = text.toUpperCase();
    if (["CONNECT", "TRACE", "TRACK"].includes(upper)) throw new TypeError(`"${text}" is not an allowed HTTP method`);
    return methods.includes(upper) ? upper : text;
  };

  const parseRequestUrl = (input) => {
    let url;
    try {
      url = new lib.URL(String(input));
    } catch (_) {
      // A relative address has no page here to be resolved against; any other the parser refused.
      let relative = false;
      try {
        new lib.URL(String(input), "http://page.invalid/");
        relative = true;
      } catch (_) {
        // not an address at all
      }
      throw new TypeError(`Failed to parse the URL "${input}": ` +
        (relative ? "there is no page to resolve it against" : "it is not a valid URL"));
    }
    if (url.username !== "" || url.password !== "")
      throw new TypeError(`Request cannot be made from a URL that includes credentials: ${url.href}`);
    return url.href;
  };

  class Request extends Body {
    constructor(input, init = {}) {
      super();
      init = init ?? {};
      const from = input instanceof Request ? input : null;
      if (from && from.bodyUsed) throw new TypeError("Cannot make a Request from one whose body was read");
      this._url = from ? from._url : parseRequestUrl(input);
      this._method = init.method !== undefined ? normalizeMethod(init.method) : from ? from._method : "GET";
      this._headers = new lib.Headers(init.headers !== undefined ? init.headers : from ? from._headers : undefined);
      this._signal = init.signal !== undefined ? init.signal : from ? from._signal : null;
      if (this._signal !== null && !(this._signal instanceof lib.AbortSignal))
        throw new TypeError("Request: the signal must be an AbortSignal");
      this._referrer = from ? from._referrer : null;
      if (init.referrer !== undefined) {
        const referrer = String(init.referrer);
        this._referrer = referrer === "" || referrer === "about:client" ? null : new lib.URL(referrer).href;
      }
      this._credentials = init.credentials ?? from?._credentials ?? "same-origin";
      this._mode = init.mode ?? from?._mode ?? "cors";
      this._cache = init.cache ?? from?._cache ?? "default";
      this._redirect = init.redirect ?? from?._redirect ?? "follow";

      const hasBody = init.body !== undefined && init.body !== null;
      if ((hasBody || (from && from._source !== null && init.body === undefined)) &&
          (this._method === "GET" || this._method === "HEAD"))
        throw new TypeError("Request with GET/HEAD method cannot have a body");
      if (init.body !== undefined) {
        const { source, contentType } = extractBody(init.body);
        this._initBody(source);
        if (contentType !== null && !this._headers.has("content-type")) this._headers.set("content-type", contentType);
      } else if (from) {
        this._initBody(from._source);
        from._used = from._source !== null;
      } else {
        this._initBody(null);
      }
    }

    get url() {
      return this._url;
    }

    get method() {
      return this._method;
    }

    get headers() {
      return this._headers;
    }

    // A request made without a signal still shows one, which never aborts.
    get signal() {
      if (this._signal !== null) return this._signal;
      if (this._idleSignal === undefined) this._idleSignal = new lib.AbortController().signal;
      return this._idleSignal;
    }

    get referrer() {
      return this._referrer ?? "about:client";
    }

    get credentials() {
      return this._credentials;
    }

    get mode() {
      return this._mode;
    }

    get cache() {
      return this._cache;
    }

    get redirect() {
      return this._redirect;
    }

    clone() {
      if (this.bodyUsed) throw new TypeError("Cannot clone a Request whose body was read");
      const copy = new Request(this, { body: null });
      copy._headers = new lib.Headers(this._headers);
      copy._initBody(this._teeSource());
      return copy;
    }

    // The form in which "KY.fetch" reads a request; the body travels apart.
    toJSON() {
      return { url: this._url, method: this._method, headers: this._headers.toJSON(), referrer: this._referrer };
    }

    // The body as the host takes it: a text as it is, anything else as its bytes. Bytes the
    // request holds go as they are: once sent they are read by no one else.
    async _hostBody() {
      if (this._source === null) return undefined;
      if ((typeof this._source === "string" || this._source instanceof Uint8Array) && this._stream === null) {
        this._used = true;
        return this._source;
      }
      return this._bytes();
    }

    get [Symbol.toStringTag]() {
      return "Request";
    }
  }

  Body.prototype._teeSource = function () {
    const source = this._source;
    if (source === null || typeof source === "string" || source instanceof Uint8Array) return source;
    const [mine, theirs] = this.body.tee();
    this._stream = mine;
    this._source = mine;
    return theirs;
  };

  class Response extends Body {
    constructor(body = null, init = {}) {
      super();
      init = init ?? {};
      const status = init.status === undefined ? 200 : Number(init.status);
      if (!Number.isInteger(status) || status < 200 || status > 599)
        throw new RangeError(`Response: the status ${init.status} is outside 200 to 599`);
      this._status = status;
      this._statusText = init.statusText === undefined ? "" : String(init.statusText);
      this._headers = new lib.Headers(init.headers);
      this._url = "";
      this._type = "default";
      if (body !== null && body !== undefined && nullBodyStatus(status))
        throw new TypeError(`Response with status ${status} cannot have a body`);
      const { source, contentType } = extractBody(body);
      this._initBody(source);
      if (contentType !== null && !this._headers.has("content-type")) this._headers.set("content-type", contentType);
    }

    // `url` is the request's: the response's own address differs from it after a redirect.
    static _fromHost(raw, url, body) {
      const response = new Response(null, { status: 200 });
      response._status = Number(raw.status);
      response._url = typeof raw.url === "string" && raw.url !== "" ? finalUrl(raw.url) : url;
      response._redirected = response._url !== url;
      response._type = "basic";
      const headers = response._headers;
      for (const [name, value] of Object.entries(raw.headers ?? {})) headers.map[name.toLowerCase()] = String(value);
      headers._cookies = Array.isArray(raw.cookies) ? raw.cookies.map(String) : [];
      if (headers._cookies.length > 0 && !("set-cookie" in headers.map)) headers.map["set-cookie"] = headers._cookies.join(", ");
      ++headers._version;
      response._initBody(body);
      return response;
    }

    static error() {
      const response = new Response(null, { status: 200 });
      response._status = 0;
      response._type = "error";
      return response;
    }

    static json(data, init = {}) {
      const text = JSON.stringify(data);
      if (text === undefined) throw new TypeError("Response.json: the data cannot be written as JSON");
      const headers = new lib.Headers(init?.headers);
      if (!headers.has("content-type")) headers.set("content-type", "application/json");
      return new Response(text, { ...init, headers });
    }

    get status() {
      return this._status;
    }

    get ok() {
      return this._status >= 200 && this._status <= 299;
    }

    get statusText() {
      return this._statusText;
    }

    get headers() {
      return this._headers;
    }

    get url() {
      return this._url;
    }

    get type() {
      return this._type;
    }

    get redirected() {
      return this._redirected === true;
    }

    clone() {
      if (this.bodyUsed) throw new TypeError("Cannot clone a Response whose body was read");
      const copy = new Response(null, { status: 200 });
      copy._status = this._status;
      copy._statusText = this._statusText;
      copy._headers = new lib.Headers(this._headers);
      copy._headers._cookies = [...this._headers._cookies];
      copy._url = this._url;
      copy._redirected = this._redirected;
      copy._type = this._type;
      copy._initBody(this._teeSource());
      return copy;
    }

    get [Symbol.toStringTag]() {
      return "Response";
    }
  }

  // The host gives the address as its HTTP client holds it; scripts compare hrefs.
  const finalUrl = (address) => {
    try {
      return new lib.URL(address).href;
    } catch (_) {
      return address;
    }
  };

  const hostFailure = (error) => new TypeError(error instanceof Error ? error.message : String(error));

  const deleteFetcher = (id) => {
    host._KY("BytesFetcher.delete", { id }).catch(() => {});
  };

  // What travels beside the request: its body and, when a redirect must fail, that.
  const hostOptions = (request, body) => {
    const options = {};
    if (body !== undefined) options.body = body;
    if (request._redirect === "error") options.redirect = "error";
    return options;
  };

  // A text body goes as JSON text; bytes go as the bytes themselves (JSON would make each a number).
  const callFetcher = (name, arg, body) => (body instanceof Uint8Array ? host._KYValue(name, arg) : host._KY(name, arg));

  // Without a signal: one call of "KY.fetch" with the request in the form it reads.
  const fetchPlain = async (request, body) => {
    let raw;
    try {
      raw = await callFetcher("fetch", { url: request, options: hostOptions(request, body) }, body);
    } catch (error) {
      throw hostFailure(error);
    }
    return Response._fromHost(raw, request.url, nullBodyStatus(raw.status) || request.method === "HEAD" ? null : new HostBody(raw, null, null));
  };

  // With a signal: a registered fetcher, which the signal can abort at any time.
  const fetchAbortable = async (request, body, signal) => {
    let id;
    try {
      id = await host._KY("BytesFetcher.new", null);
    } catch (error) {
      throw hostFailure(error);
    }
    let hostBody = null;
    let raw = null;
    const onAbort = () => {
      hostBody?.abort(signal.reason);
      host._KY("BytesFetcher.abort", { id }).catch(() => {});
    };
    const done = () => {
      signal.removeEventListener("abort", onAbort);
      deleteFetcher(id);
    };
    signal.addEventListener("abort", onAbort);
    try {
      if (signal.aborted) throw signal.reason;
      const options = { method: request.method, headers: { ...request.headers.map }, ...hostOptions(request, body) };
      if (request._referrer !== null) options.headers.referrer = request._referrer;
      const fetching = callFetcher("BytesFetcher.fetch", { id, url: request.url, options }, body);
      fetching.catch(() => {});
      raw = await raceAbort(fetching, signal);
    } catch (error) {
      done();
      throw signal.aborted ? signal.reason : hostFailure(error);
    }
    if (nullBodyStatus(raw.status) || request.method === "HEAD") {
      done();
      return Response._fromHost(raw, request.url, null);
    }
    hostBody = new HostBody(raw, signal, done);
    return Response._fromHost(raw, request.url, hostBody);
  };

  const fetch = async (input, init) => {
    const request = new Request(input, init);
    const signal = request._signal;
    if (signal?.aborted) throw signal.reason;
    const body = await request._hostBody();
    return signal ? fetchAbortable(request, body, signal) : fetchPlain(request, body);
  };

  host._defineClass("Request", Request);
  host._defineClass("Response", Response);
  globalThis.fetch = fetch;
})();
