// Installed at document start in the top frame of our own pages: the page's only way into the shell.
(() => {
  const channel = window.webkit.messageHandlers.ipc;
  const post = channel.postMessage.bind(channel);
  const token = "@TOKEN@";
  const listeners = new Map();  // event name -> Map(local key -> handler)
  let nextKey = 1;

  async function invoke(cmd, args) {
    let text;
    try {
      text = await post({ cmd: String(cmd), args: args === undefined ? {} : args, token });
    } catch (e) {
      throw String((e && e.message) || e);
    }
    // The shell answers with the envelope's JSON text.
    let answer;
    try {
      answer = typeof text === "string" ? JSON.parse(text) : undefined;
    } catch (e) {
      throw "неверный ответ";
    }
    if (answer && answer.ok === true) return answer.value;
    throw answer && typeof answer.error === "string" ? answer.error : "shell: malformed answer";
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw "listen: handler is not a function";
    const key = nextKey++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(key, handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event });
    } catch (e) {
      listeners.get(event).delete(key);
      throw e;
    }
    let dropped = false;
    return async () => {
      if (dropped) return;
      dropped = true;
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(key);
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, "__shell", {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
