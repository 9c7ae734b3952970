// Behaviour of the popover window: sign-in, recorder, history, recovery,
// settings, update notice and meeting prompt. Everything it shows comes from
// the native side through window.corvamote; it keeps nothing beyond the page's
// lifetime and publishes nothing globally.
(function () {
  "use strict";

  const api = window.corvamote;

  const UNPIN_DELAY_MS = 150;
  const HISTORY_LIMIT = 8;
  const SEPARATOR = " · ";

  const i18n = CM_I18N.resolve();
  const locale = i18n.locale;
  const t = i18n.t;

  const $ = (id) => document.getElementById(id);
  const el = {
    btnSettings: $("btn-settings"),
    btnHide: $("btn-hide"),
    viewSignin: $("view-signin"),
    viewSettings: $("view-settings"),
    viewRecorder: $("view-recorder"),
    btnApple: $("btn-apple"),
    btnGoogle: $("btn-google"),
    emailForm: $("email-form"),
    inputEmail: $("input-email"),
    inputPassword: $("input-password"),
    signinError: $("signin-error"),
    btnEmailSubmit: $("btn-email-submit"),
    btnSettingsDone: $("btn-settings-done"),
    selectMic: $("select-mic"),
    btnMicSettings: $("btn-mic-settings"),
    settingsError: $("settings-error"),
    chkAutostart: $("chk-autostart"),
    updateStatusText: $("update-status-text"),
    btnCheckUpdates: $("btn-check-updates"),
    btnSignout: $("btn-signout"),
    btnQuit: $("btn-quit"),
    updateBanner: $("update-banner"),
    updateBannerTitle: $("update-banner-title"),
    updateBannerSub: $("update-banner-sub"),
    btnUpdateDownload: $("btn-update-download"),
    recoveryBanner: $("recovery-banner"),
    recoverySub: $("recovery-sub"),
    recoveryList: $("recovery-list"),
    meetingNudge: $("meeting-nudge"),
    nudgeTitle: $("nudge-title"),
    btnNudgeStart: $("btn-nudge-start"),
    selectDestination: $("select-destination"),
    selectFolder: $("select-folder"),
    inputTitle: $("input-title"),
    chkSystem: $("chk-system"),
    chkMic: $("chk-mic"),
    livePanel: $("recording-live-panel"),
    timerDisplay: $("timer-display"),
    meterSys: $("meter-sys"),
    meterMic: $("meter-mic"),
    sourceLost: $("source-lost"),
    inputNote: $("input-note"),
    btnHighlight: $("btn-highlight"),
    recorderError: $("recorder-error"),
    btnRecord: $("btn-record"),
    recordLabel: $("record-label"),
    historyError: $("history-error"),
    historyList: $("history-list"),
    accountEmail: $("account-email"),
  };

  let snapshot = null;
  let isRecording = false;
  let settingsOpen = false;
  let toggling = false;
  let expandedItemId = null;
  let latestUpdateInfo = null;
  // Audio preview reads by item id, done or under way, so that two renders of
  // the same expanded card (the page's own reload and history-updated) read
  // the file once. A failed read is dropped, to be tried again.
  const audioReads = new Map();

  // ---- helpers -------------------------------------------------------------

  function call(command, args) {
    return api.invoke(command, args === undefined ? {} : args);
  }

  // For calls whose failure the page ignores.
  function callQuietly(command, args) {
    return call(command, args).catch(() => undefined);
  }

  function asText(value) {
    return value === null || value === undefined ? "" : String(value);
  }

  function setHidden(node, hidden) {
    node.classList.toggle("hidden", hidden);
  }

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = asText(text);
    return node;
  }

  function showError(box, message) {
    const text = asText(message);
    box.textContent = text;
    setHidden(box, text === "");
  }

  function isSignedIn() {
    return Boolean(snapshot) && snapshot.signed_in === true;
  }

  function formatDuration(seconds) {
    let s = Math.floor(Number(seconds));
    if (!Number.isFinite(s) || s < 0) s = 0;
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const r = s % 60;
    const two = (n) => String(n).padStart(2, "0");
    return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${two(m)}:${two(r)}`;
  }

  function formatDateTime(ms) {
    try {
      return new Date(ms).toLocaleString(locale, {
        month: "short",
        day: "numeric",
        hour: "2-digit",
        minute: "2-digit",
      });
    } catch (_) {
      return "";
    }
  }

  // The meter's width in percent of its track.
  function meterPercent(level) {
    const value = typeof level === "number" && Number.isFinite(level) ? level : 0;
    return Math.min(100, Math.round(value * 320));
  }

  function teamsOf(account) {
    return account && Array.isArray(account.teams) ? account.teams : [];
  }

  function fillSelect(select, rows) {
    select.replaceChildren(
      ...rows.map(([value, label]) => {
        const option = document.createElement("option");
        option.value = asText(value);
        option.textContent = asText(label);
        return option;
      }),
    );
  }

  function isOffered(select, value) {
    return Array.from(select.options).some((option) => option.value === value);
  }

  // ---- account -------------------------------------------------------------

  function renderAccount(next) {
    snapshot = next;
    settingsOpen = false;
    el.btnSettings.classList.remove("active");
    setHidden(el.viewSignin, true);
    setHidden(el.viewSettings, true);
    setHidden(el.viewRecorder, true);

    if (!isSignedIn()) {
      setHidden(el.viewSignin, false);
      setHidden(el.btnSettings, true);
      el.accountEmail.textContent = "";
      callQuietly("set_popover_pinned", { pinned: true });
      return;
    }

    el.accountEmail.textContent = asText(snapshot.email);
    callQuietly("set_popover_pinned", { pinned: false });
    setHidden(el.btnSettings, false);
    setHidden(el.viewRecorder, false);
    populateDestinations();
    loadMicrophones();
    loadOrphanedRecordings();
    loadHistory();
  }

  function populateDestinations() {
    const select = el.selectDestination;
    const previous = select.value;
    fillSelect(select, [
      ["personal", t("personalSpace")],
      ...teamsOf(snapshot).map((team) => [`team:${asText(team.id)}`, team.name]),
    ]);
    if (previous !== "" && isOffered(select, previous)) select.value = previous;
    populateFolders();
    reportDestination();
  }

  function populateFolders() {
    const select = el.selectFolder;
    const value = el.selectDestination.value;
    if (!value.startsWith("team:")) {
      setHidden(select, true);
      return;
    }
    const teamId = value.slice(5);
    const team = teamsOf(snapshot).find((candidate) => asText(candidate.id) === teamId);
    const folders = team && Array.isArray(team.folders) ? team.folders : [];
    if (folders.length === 0) {
      setHidden(select, true);
      return;
    }
    fillSelect(select, [["", t("allFolders")], ...folders.map((folder) => [folder.id, folder.name])]);
    setHidden(select, false);
  }

  // The native side keeps the choice for a recording it must store without
  // the page: one still running when the application ends.
  function reportDestination() {
    callQuietly("set_upload_destination", getCurrentDestination());
  }

  function getCurrentDestination() {
    const value = el.selectDestination.value || "personal";
    const isTeam = value.startsWith("team:");
    const folderShown = !el.selectFolder.classList.contains("hidden");
    const chosen = el.selectDestination.selectedOptions[0];
    return {
      targetKind: isTeam ? "team" : "personal",
      teamId: isTeam ? value.slice(5) : null,
      folderId: isTeam && folderShown ? el.selectFolder.value || null : null,
      destinationLabel: chosen ? chosen.textContent : t("personalSpace"),
    };
  }

  async function loadMicrophones() {
    let rows;
    try {
      rows = await call("list_microphones");
    } catch (_) {
      return;
    }
    const select = el.selectMic;
    const previous = select.value;
    fillSelect(select, (Array.isArray(rows) ? rows : []).map((mic) => [mic.id, mic.name]));
    if (isOffered(select, previous)) select.value = previous;
  }

  async function signInWith(button, command, args) {
    showError(el.signinError, "");
    button.disabled = true;
    try {
      renderAccount(await call(command, args));
    } catch (error) {
      showError(el.signinError, error);
    } finally {
      button.disabled = false;
    }
  }

  async function startAppleSignIn() {
    showError(el.signinError, "");
    try {
      await call("start_apple_sign_in");
    } catch (error) {
      showError(el.signinError, error);
    }
  }

  async function signOut() {
    try {
      await call("sign_out");
    } catch (_) {
      return;
    }
    renderAccount({ signed_in: false });
  }

  // ---- settings ------------------------------------------------------------

  function setSettingsOpen(open) {
    settingsOpen = open;
    el.btnSettings.classList.toggle("active", open);
    setHidden(el.viewSettings, !open);
    if (isSignedIn()) setHidden(el.viewRecorder, open);
  }

  async function refreshAutostartUI() {
    try {
      el.chkAutostart.checked = Boolean(await call("get_autostart_enabled"));
    } catch (_) {
      // The box stays as it is.
    }
  }

  async function openMicrophoneSettings() {
    showError(el.settingsError, "");
    try {
      await call("open_microphone_settings");
    } catch (error) {
      showError(el.settingsError, error);
    }
  }

  async function changeAutostart() {
    try {
      el.chkAutostart.checked = Boolean(
        await call("set_autostart_enabled", { enabled: el.chkAutostart.checked }),
      );
    } catch (_) {
      // The box keeps the user's choice.
    }
  }

  // ---- recording -----------------------------------------------------------

  // One toggle at a time: the hotkey, the tray, the HUD and the page's own
  // buttons all come here, and a toggle while a start or a stop is under way
  // would act on a state that is about to change. A stop answers once its
  // item is stored, so its upload holds nothing up.
  async function toggleRecording() {
    if (toggling) {
      refuseToggle();
      return;
    }
    toggling = true;
    try {
      await toggleOnce();
    } finally {
      toggling = false;
    }
  }

  // A refused press is said in words; one from the hotkey or the tray while
  // the popover is hidden brings it forward, so that it is seen.
  function refuseToggle() {
    showError(el.recorderError, t(isRecording ? "toggleRefusedStopping" : "toggleRefusedStarting"));
    if (document.visibilityState !== "visible") callQuietly("show_popover");
  }

  async function toggleOnce() {
    showError(el.recorderError, "");
    if (!isRecording) {
      try {
        await call("start_recording", {
          title: el.inputTitle.value,
          captureSystem: el.chkSystem.checked,
          captureMic: el.chkMic.checked,
          micDeviceId: el.selectMic.value || null,
        });
      } catch (error) {
        showError(el.recorderError, error);
        return;
      }
      updateRecordingUI(true);
      return;
    }

    el.btnRecord.disabled = true;
    el.recordLabel.textContent = t("syncing");
    try {
      const item = await call("stop_and_sync_recording", getCurrentDestination());
      el.inputTitle.value = "";
      expandedItemId = item && item.id !== undefined ? item.id : null;
      updateRecordingUI(false);
      await loadHistory();
    } catch (error) {
      updateRecordingUI(false);
      showError(el.recorderError, error);
      loadHistory();
    } finally {
      el.btnRecord.disabled = false;
    }
  }

  function updateRecordingUI(active) {
    isRecording = active;
    el.btnRecord.classList.toggle("recording", active);
    el.recordLabel.textContent = t(active ? "stopRecording" : "startRecording");
    setHidden(el.livePanel, !active);

    if (active) {
      setHidden(el.meetingNudge, true);
      if (document.visibilityState === "visible") refreshStatus();
    } else {
      showStatus("00:00", 0, 0);
      showLost("");
    }
  }

  // While recording, the native side tells the page the status at its 180 ms
  // steps when what it shows changes, as long as the popover is shown.
  // When the popover comes into view, or a recording starts, the page asks
  // at once, so the figures are never stale.
  function onVisibilityChange() {
    if (document.visibilityState === "visible" && isRecording) refreshStatus();
  }

  function onStatusChanged(status) {
    if (isRecording) renderStatus(status);
  }

  async function refreshStatus() {
    let status;
    try {
      status = await call("get_recorder_status");
    } catch (_) {
      return;
    }
    renderStatus(status);
  }

  function renderStatus(status) {
    if (!status || typeof status !== "object") return;
    showStatus(formatDuration(status.elapsed_seconds), meterPercent(status.system_level), meterPercent(status.mic_level));
    showLost(lostText(status));
  }

  // The sources the recording lost and waits for, in words; "" for none.
  function lostText(status) {
    const system = status.system_lost === true;
    const mic = status.mic_lost === true;
    if (system && mic) return t("bothLost");
    if (system) return t("systemLost");
    return mic ? t("micLost") : "";
  }

  function showLost(text) {
    if (el.sourceLost.textContent === text) return;
    el.sourceLost.textContent = text;
    setHidden(el.sourceLost, text === "");
  }

  // Each write costs a repaint: only what changed is written. The timer is
  // replaced whole (changing its text node in place kept WebKit asking for
  // frames); a meter's fill spans its track and is scaled to the level, so
  // that a meter's change lays out nothing.
  function showStatus(timer, systemPercent, micPercent) {
    if (el.timerDisplay.textContent !== timer) el.timerDisplay.textContent = timer;
    setMeter(el.meterSys, systemPercent);
    setMeter(el.meterMic, micPercent);
  }

  function setMeter(fill, percent) {
    const transform = `scaleX(${percent / 100})`;
    if (fill.style.transform !== transform) fill.style.transform = transform;
  }

  async function addNote(text, isHighlight) {
    await call("add_live_note", { text, isHighlight });
  }

  // A typed note that is not taken keeps its text and says why in the error
  // box, until a note is taken.
  let noteRefusal = "";

  function sendTypedNote(text, isHighlight) {
    addNote(text, isHighlight).then(
      () => {
        el.inputNote.value = "";
        if (noteRefusal !== "" && el.recorderError.textContent === noteRefusal) showError(el.recorderError, "");
        noteRefusal = "";
      },
      (error) => {
        noteRefusal = asText(error);
        showError(el.recorderError, noteRefusal);
      },
    );
  }

  function onNoteKeydown(event) {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    if (!isRecording) return;
    const text = el.inputNote.value;
    if (text.trim() === "") return;
    sendTypedNote(text, false);
  }

  function onHighlightClick() {
    if (!isRecording) return;
    sendTypedNote(el.inputNote.value || "", true);
  }

  function onMarkHighlight() {
    if (isRecording) addNote("", true).catch(() => undefined);
  }

  // A recording that ended on its own (its file could not be written): the
  // native side stopped it and kept its item. A stop of the page's own
  // answers for itself.
  function onRecordingStateChanged(active) {
    if (active !== false || !isRecording || toggling) return;
    updateRecordingUI(false);
    loadHistory();
  }

  function onMeetingDetected(payload) {
    if (!isSignedIn() || isRecording) return;
    const app = asText(payload);
    el.nudgeTitle.textContent = t("nudgeDetected", { app });
    if (el.inputTitle.value.trim() === "") el.inputTitle.value = `${app} Meeting`;
    setHidden(el.meetingNudge, false);
  }

  // ---- history -------------------------------------------------------------

  async function loadHistory() {
    let items;
    try {
      items = await call("list_history");
    } catch (_) {
      return;
    }
    const list = el.historyList;
    releaseAudioPlayers(list);
    list.replaceChildren();
    const rows = Array.isArray(items) ? items : [];
    if (rows.length === 0) {
      const empty = make("div", "", t("noHistory"));
      empty.style.fontSize = "12px";
      empty.style.color = "var(--muted)";
      empty.style.padding = "4px 0";
      list.append(empty);
      return;
    }
    for (const item of rows.slice(0, HISTORY_LIMIT)) list.append(historyCard(item));
  }

  function statusText(state) {
    if (state === "synced") return t("synced");
    if (state === "syncing") return t("syncing");
    return t("failed");
  }

  function historyCard(item) {
    const expanded = expandedItemId !== null && item.id === expandedItemId;
    const card = make("div", expanded ? "history-card expanded" : "history-card");

    const row = make("div", "history-item");
    const meta = make("div", "history-meta");
    meta.append(
      make("div", "history-title", item.title),
      make(
        "div",
        "history-sub",
        formatDuration(item.duration_seconds) + SEPARATOR + asText(item.destination_label),
      ),
    );
    const right = make("div", "history-right");
    right.append(
      make("span", `status-pill status-${asText(item.sync_state)}`, statusText(item.sync_state)),
    );
    if (item.sync_state === "failed") {
      const retry = make("button", "icon-btn square", "↻");
      retry.type = "button";
      retry.addEventListener("click", (event) => {
        event.stopPropagation();
        retrySync(item.id);
      });
      right.append(retry);
    }
    row.append(meta, right);
    row.addEventListener("click", () => {
      expandedItemId = expanded ? null : item.id;
      loadHistory();
    });
    card.append(row);
    // Why the upload failed, as the native side stored it.
    if (item.sync_state === "failed" && asText(item.sync_error) !== "") {
      card.append(make("div", "error-box history-error", item.sync_error));
    }

    if (expanded) card.append(historyPreview(item));
    return card;
  }

  function historyPreview(item) {
    const preview = make("div", "history-preview");
    const slot = make("div", "setting-hint");
    preview.append(slot);
    hydrateAudioPreview(item, slot);

    const notes = Array.isArray(item.live_notes) ? item.live_notes : [];
    if (notes.length > 0) {
      const list = make("div", "notes-list");
      for (const note of notes) {
        const chip = make("div", "note-chip");
        const time = (note.isHighlight ? "★ " : "") + formatDuration(note.offsetSeconds);
        chip.append(make("span", "note-time", time), make("span", "", note.text));
        list.append(chip);
      }
      preview.append(make("div", "preview-block-head", t("liveNotesLabel")), list);
    }
    return preview;
  }

  function readAudioDataUrl(item) {
    let read = audioReads.get(item.id);
    if (!read) {
      read = call("read_audio_preview_data_url", { filePath: item.file_path });
      audioReads.set(item.id, read);
      read.catch(() => audioReads.delete(item.id));
    }
    return read;
  }

  async function hydrateAudioPreview(item, slot) {
    slot.textContent = t("loadingAudio");
    let url;
    try {
      url = await readAudioDataUrl(item);
    } catch (_) {
      slot.textContent = t("audioUnavailable");
      return;
    }
    // A card closed or drawn again while the file was read has no use for a player.
    if (!slot.isConnected) return;
    const audio = document.createElement("audio");
    audio.controls = true;
    // Nothing is set up before Play: a player made ready when the card opens
    // holds its stream corked on the sound server, and its first Play then
    // sounds only after as much silence as the card had been open.
    audio.preload = "none";
    audio.src = asText(url);
    slot.replaceChildren(audio);
  }

  // A player that merely leaves the page keeps its stream on the sound
  // server until it is collected: emptying it lets go of the stream now.
  function releaseAudioPlayers(container) {
    for (const audio of container.querySelectorAll("audio")) {
      audio.pause();
      audio.removeAttribute("src");
      audio.load();
    }
  }

  async function retrySync(id) {
    // The failure this retry answers is no longer news.
    showError(el.recorderError, "");
    try {
      await call("retry_sync_item", { id });
    } catch (error) {
      showError(el.recorderError, error);
      return;
    }
    loadHistory();
  }

  // ---- recovery ------------------------------------------------------------

  async function loadOrphanedRecordings() {
    let orphans;
    try {
      orphans = await call("list_orphaned_recordings");
    } catch (_) {
      return;
    }
    const rows = Array.isArray(orphans) ? orphans : [];
    el.recoveryList.replaceChildren();
    if (rows.length === 0) {
      setHidden(el.recoveryBanner, true);
      return;
    }
    el.recoverySub.textContent = t("crashSub", { count: rows.length });
    for (const orphan of rows) el.recoveryList.append(recoveryRow(orphan));
    setHidden(el.recoveryBanner, false);
  }

  function recoveryRow(orphan) {
    const row = make("div", "recovery-row");
    const label = formatDateTime(orphan.recorded_at_ms) + SEPARATOR + formatDuration(orphan.duration_seconds);
    const actions = make("div", "recovery-actions");

    const recover = make("button", "icon-btn amber", t("recover"));
    recover.type = "button";
    recover.addEventListener("click", () => recoverOrphan(orphan, recover));

    const discard = make("button", "icon-btn", t("discard"));
    discard.type = "button";
    discard.addEventListener("click", () => discardOrphan(orphan));

    actions.append(recover, discard);
    row.append(make("span", "", label), actions);
    return row;
  }

  async function recoverOrphan(orphan, button) {
    button.disabled = true;
    button.textContent = t("recovering");
    showError(el.recorderError, "");
    let item;
    try {
      item = await call("recover_orphaned_recording", { id: orphan.id, ...getCurrentDestination() });
    } catch (error) {
      showError(el.recorderError, error);
      button.disabled = false;
      button.textContent = t("recover");
      return;
    }
    expandedItemId = item && item.id !== undefined ? item.id : null;
    await loadOrphanedRecordings();
    await loadHistory();
  }

  async function discardOrphan(orphan) {
    try {
      await call("discard_orphaned_recording", { id: orphan.id });
    } catch (_) {
      return;
    }
    loadOrphanedRecordings();
  }

  // ---- updates -------------------------------------------------------------

  async function checkForUpdates(silent) {
    if (!silent) {
      el.btnCheckUpdates.disabled = true;
      el.updateStatusText.textContent = t("checkingUpdates");
    }
    try {
      const info = await call("check_for_updates");
      latestUpdateInfo = info;
      if (info && info.has_update) {
        const title = t("updateAvailable", { version: asText(info.latest_version) });
        el.updateStatusText.textContent = title;
        el.updateBannerTitle.textContent = title;
        el.btnCheckUpdates.textContent = t("downloadUpdate");
        el.updateBannerSub.textContent = asText(info.notes) || t("updateAvailableSub");
        setHidden(el.updateBanner, false);
      } else {
        el.updateStatusText.textContent = t("upToDate", {
          version: asText(info && info.current_version),
        });
        el.btnCheckUpdates.textContent = t("checkUpdates");
        setHidden(el.updateBanner, true);
      }
    } catch (_) {
      if (!silent) el.updateStatusText.textContent = t("updateCheckFailed");
    } finally {
      if (!silent) el.btnCheckUpdates.disabled = false;
    }
  }

  function knownDownloadUrl() {
    return latestUpdateInfo && latestUpdateInfo.download_url
      ? asText(latestUpdateInfo.download_url)
      : "";
  }

  function knownPageUrl() {
    return latestUpdateInfo && latestUpdateInfo.page_url ? asText(latestUpdateInfo.page_url) : "";
  }

  function onCheckUpdatesClick() {
    const url = knownDownloadUrl();
    if (latestUpdateInfo && latestUpdateInfo.has_update === true && url !== "") {
      callQuietly("open_external_url", { url });
    } else {
      checkForUpdates(false);
    }
  }

  // The installer the check named, else the download page it gave: the native
  // side knows the right page for this platform, the page does not.
  function onUpdateDownloadClick() {
    const url = knownDownloadUrl() || knownPageUrl();
    if (url !== "") callQuietly("open_external_url", { url });
  }

  // ---- wiring --------------------------------------------------------------

  function applyTranslations() {
    document.documentElement.lang = locale;
    for (const node of document.querySelectorAll("[data-i18n]")) {
      node.textContent = t(node.getAttribute("data-i18n"));
    }
    el.inputEmail.placeholder = t("emailPlaceholder");
    el.inputPassword.placeholder = t("passwordPlaceholder");
    el.inputTitle.placeholder = t("titlePlaceholder");
    el.inputNote.placeholder = t("notePlaceholder");
  }

  // The selects open native pop-ups; while one is in use the popover must not
  // hide on losing focus.
  function attachPinning(select) {
    const unpinSoon = () => {
      setTimeout(() => callQuietly("set_popover_pinned", { pinned: false }), UNPIN_DELAY_MS);
    };
    select.addEventListener("mousedown", () => callQuietly("set_popover_pinned", { pinned: true }));
    select.addEventListener("change", unpinSoon);
    select.addEventListener("blur", unpinSoon);
  }

  function attachControls() {
    el.btnSettings.addEventListener("click", () => setSettingsOpen(!settingsOpen));
    el.btnSettingsDone.addEventListener("click", () => setSettingsOpen(false));
    el.btnHide.addEventListener("click", () => callQuietly("hide_popover"));
    el.btnQuit.addEventListener("click", () => callQuietly("quit_app"));
    el.btnSignout.addEventListener("click", signOut);
    el.btnMicSettings.addEventListener("click", openMicrophoneSettings);
    el.chkAutostart.addEventListener("change", changeAutostart);
    el.btnCheckUpdates.addEventListener("click", onCheckUpdatesClick);
    el.btnUpdateDownload.addEventListener("click", onUpdateDownloadClick);

    el.emailForm.addEventListener("submit", (event) => {
      event.preventDefault();
      signInWith(el.btnEmailSubmit, "sign_in_email", {
        email: el.inputEmail.value,
        password: el.inputPassword.value,
      });
    });
    el.btnGoogle.addEventListener("click", () => signInWith(el.btnGoogle, "sign_in_google"));
    el.btnApple.addEventListener("click", startAppleSignIn);

    el.selectDestination.addEventListener("change", () => {
      populateFolders();
      reportDestination();
    });
    el.selectFolder.addEventListener("change", reportDestination);
    el.btnRecord.addEventListener("click", toggleRecording);
    el.btnNudgeStart.addEventListener("click", () => {
      if (!isRecording) toggleRecording();
    });
    el.inputNote.addEventListener("keydown", onNoteKeydown);
    el.btnHighlight.addEventListener("click", onHighlightClick);
  }

  function listen(event, handler) {
    try {
      Promise.resolve(
        api.listen(event, (message) => handler(message ? message.payload : undefined)),
      ).catch(() => undefined);
    } catch (_) {
      // Without the listener the page still works from its own calls.
    }
  }

  function attachEventListeners() {
    listen("auth-updated", (payload) => renderAccount(payload));
    listen("auth-error", (payload) => showError(el.signinError, payload));
    listen("history-updated", () => loadHistory());
    listen("recording-state-changed", onRecordingStateChanged);
    listen("recorder-error", (payload) => showError(el.recorderError, payload));
    listen("history-save-error", (payload) => showError(el.historyError, payload));
    listen("hotkey-toggle-recording", () => {
      if (isSignedIn()) toggleRecording();
    });
    listen("hotkey-mark-highlight", onMarkHighlight);
    listen("meeting-detected", onMeetingDetected);
    listen("recorder-status-changed", onStatusChanged);
    listen("tray-check-updates", () => {
      if (isSignedIn()) setSettingsOpen(true);
      checkForUpdates(false);
    });
  }

  async function start() {
    // The box and the account do not wait on each other; the box's refresh
    // never fails.
    refreshAutostartUI();
    let account;
    try {
      account = await call("get_account_snapshot");
    } catch (_) {
      account = { signed_in: false };
    }
    renderAccount(account);
    await resumeRunningRecording();
    checkForUpdates(true);
  }

  // The page can be loaded again while a recording runs (its web process
  // ended): it shows that recording, with its title, timer and stop button.
  async function resumeRunningRecording() {
    let status;
    try {
      status = await call("get_recorder_status");
    } catch (_) {
      return;
    }
    if (!status || status.is_recording !== true || isRecording) return;
    if (el.inputTitle.value === "") el.inputTitle.value = asText(status.title);
    updateRecordingUI(true);
    renderStatus(status);
  }

  applyTranslations();
  [el.selectDestination, el.selectFolder, el.selectMic].forEach(attachPinning);
  attachControls();
  attachEventListeners();
  document.addEventListener("visibilitychange", onVisibilityChange);
  start();
})();
