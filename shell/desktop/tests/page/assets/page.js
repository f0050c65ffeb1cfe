// The shell's test page: shows whether the bridge is present and the events that arrive.
const state = document.getElementById("state");
if (!window.__shell) {
  state.textContent = "Нет связи с оболочкой";
} else {
  state.textContent = "Оболочка на связи";
  for (const name of ["sync-progress", "mail-arrived", "chats-rebuilt", "tray-sync"]) {
    window.__shell.listen(name, (payload) => {
      const line = document.createElement("p");
      line.className = "event";
      line.textContent = `${name}: ${JSON.stringify(payload)}`;
      document.body.appendChild(line);
    });
  }
}
