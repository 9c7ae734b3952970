// The recording strip: shows the running time, sends quick notes and
// highlights, and asks the main page to stop (the main page owns start/stop).
(function () {
  "use strict";

  const shell = window.corvamote;
  const { t } = window.CM_I18N.resolve();

  const timer = document.getElementById("hud-timer");
  const lost = document.getElementById("hud-lost");
  const note = document.getElementById("hud-note");
  const refusal = document.getElementById("hud-note-refusal");
  const markButton = document.getElementById("hud-mark");
  const stopButton = document.getElementById("hud-stop");
  const dragGroup = document.querySelector(".drag");

  note.placeholder = t("hudPlaceholder");

  // Minutes are not folded into hours: 3725 s reads 62:05.
  function fmt(value) {
    const n = Number(value ?? 0);
    const s = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
    const two = (x) => String(x).padStart(2, "0");
    return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
  }

  // While recording, the native side tells the strip the status when what
  // it shows changes, as long as the strip is shown; when it appears, it asks
  // at once. The timer is written only when its text changes. It is replaced
  // whole: changing its text node in place kept WebKit asking for frames
  // many times a second.
  function showStatus(status) {
    if (!status || status.is_recording !== true) return;
    const text = fmt(status.elapsed_seconds);
    if (timer.textContent !== text) timer.textContent = text;
    showLost(status);
  }

  // The sources the recording lost and waits for, in short words.
  function showLost(status) {
    const system = status.system_lost === true;
    const mic = status.mic_lost === true;
    const text = system && mic ? t("hudBothLost") : system ? t("hudSystemLost") : mic ? t("hudMicLost") : "";
    if (lost.textContent === text) return;
    lost.textContent = text;
    lost.classList.toggle("hidden", text === "");
  }

  let shown = false;
  function followVisibility() {
    const visible = document.visibilityState === "visible";
    if (visible && !shown) shell.invoke("get_recorder_status", {}).then(showStatus, () => {});
    shown = visible;
  }
  document.addEventListener("visibilitychange", followVisibility);
  followVisibility();
  Promise.resolve(shell.listen("recorder-status-changed", (message) => showStatus(message && message.payload))).catch(
    () => {},
  );

  // A refused note's reason stands in the field's place for a few seconds,
  // or until it is clicked; the field keeps its text.
  const REFUSAL_SHOWN_MS = 5000;
  let refusalTimer = null;

  function showRefusal(error) {
    refusal.textContent = String(error);
    refusal.title = refusal.textContent;
    note.classList.add("hidden");
    refusal.classList.remove("hidden");
    clearTimeout(refusalTimer);
    refusalTimer = setTimeout(hideRefusal, REFUSAL_SHOWN_MS);
  }

  function hideRefusal() {
    clearTimeout(refusalTimer);
    refusal.classList.add("hidden");
    note.classList.remove("hidden");
  }

  refusal.addEventListener("click", () => {
    hideRefusal();
    note.focus();
  });

  // The recorder trims and refuses.
  function addNote(text, isHighlight) {
    shell.invoke("add_live_note", { text, isHighlight }).then(
      () => {
        note.value = "";
        hideRefusal();
      },
      showRefusal,
    );
  }

  note.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    if (note.value.trim() === "") return;
    event.preventDefault();
    addNote(note.value, false);
  });

  markButton.addEventListener("click", () => {
    addNote(note.value, true);
  });

  stopButton.addEventListener("click", () => {
    Promise.resolve(shell.emit("hotkey-toggle-recording", {})).catch(() => {});
  });

  // The dot and the timer drag the window as well as the gap between them.
  dragGroup.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    Promise.resolve(shell.startDragging()).catch(() => {});
  });
})();
