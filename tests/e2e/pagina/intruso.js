// Runs inside a frame of an opaque origin (sandboxed): it tries the page's bridge and the bridge's scheme directly,
// and tells the page what happened.
const salida = {};
try {
  salida.api = typeof parent.__TIRSA_DULVO__;
} catch (e) {
  salida.api = "bloqueado";
}
salida.propia = typeof window.__TIRSA_DULVO__;
fetch("ipc://localhost/prueba_informe?t=" + "0".repeat(32), { method: "POST", body: '{"evento":"intruso"}' })
  .then(
    (x) => x.text().then((t) => { salida.fetch = "respondio " + x.status + " " + t; }),
    (e) => { salida.fetch = "fallo " + e; },
  )
  .finally(() => parent.postMessage(salida, "*"));
