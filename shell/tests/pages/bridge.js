// Calls a native command as docs/bridge.md describes. Bytes (a Uint8Array)
// travel as the raw body with the arguments in Vesko-Args; otherwise the
// arguments are the JSON body. Always sends an ArrayBuffer.
// Whether the presence flag was there before the first page script.
window.flagSeenByFirstScript = window.isNativeShell === true;
window.events = [];
for (const name of ["vesko:progress", "vesko:file-dropped"]) {
  window.addEventListener(name, (event) => window.events.push({type: event.type, detail: event.detail}));
}

window.callBridge = async function (command, args, bytes) {
  const headers = {};
  let body;
  if (bytes !== undefined) {
    headers["Content-Type"] = "application/octet-stream";
    headers["Vesko-Args"] = encodeURIComponent(JSON.stringify(args || {}));
    body = Uint8Array.from(bytes).buffer;
  } else {
    headers["Content-Type"] = "application/json";
    body = new TextEncoder().encode(JSON.stringify(args || {})).buffer;
  }
  const response = await fetch("ipc://localhost/" + encodeURIComponent(command),
                               {method: "POST", headers, body});
  const data = new Uint8Array(await response.arrayBuffer());
  return {
    status: response.status,
    contentType: response.headers.get("Content-Type"),
    contentTypeOfFile: response.headers.get("Vesko-Content-Type"),
    outputName: response.headers.get("Vesko-Output-Name"),
    text: new TextDecoder().decode(data),
    bytes: Array.from(data),
  };
};

// Like the real page, take drops instead of letting the window open the file.
for (const name of ["dragover", "drop"]) {
  window.addEventListener(name, (event) => event.preventDefault());
}
