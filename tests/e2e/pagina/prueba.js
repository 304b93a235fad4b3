// Test page: runs the scenario the test names (through `prueba_guion`) and reports every observation through
// `prueba_informe`, which appends it to the test's report file.
const api = window.__TIRSA_DULVO__;
const informar = (datos) => api.invoke("prueba_informe", datos);
const fallo = async (promesa) => {
  try {
    return { ok: true, valor: await promesa };
  } catch (e) {
    return { ok: false, texto: typeof e === "string" ? e : String(e) };
  }
};
// A task queued now runs after those already queued, a navigation's start among them.
const tarea = () => new Promise((r) => setTimeout(r, 0));
// Loads a frame of the page's own origin. The shell decides on navigations one at a time, in the order they are
// asked for: once this frame has loaded, every navigation asked for before it has been turned down or let through.
const marcoPropio = () =>
  new Promise((resolver) => {
    const f = document.createElement("iframe");
    f.addEventListener("load", resolver, { once: true });
    f.src = "/propia.html";
    document.body.appendChild(f);
  });

async function puente(guion) {
  const r = {};
  // Each step is reported as it ends, so a test that waits in vain can tell where the page stopped.
  const paso = (n) => informar({ evento: "paso", n });
  r.exit = await fallo(api.invoke("plugin:process|exit", { code: 0 }));
  await paso("exit");
  r.setFocus = await fallo(api.invoke("plugin:window|set_focus", {}));
  await paso("setFocus");
  r.setTitle = await fallo(api.invoke("plugin:window|set_title", { value: "Título de prueba" }));
  await paso("setTitle");
  r.version = await fallo(api.invoke("plugin:app|version", {}));
  await paso("version");
  r.noExiste = await fallo(api.invoke("dulvo_no_existe", {}));
  await paso("noExiste");
  r.bandeja = await fallo(api.invoke("dulvo_bandeja_estado", {
    textos: { titulo: "Tirsa", estado: "contestando", abrir: "Abrir", salir: "Salir" }, contestando: false }));
  await paso("bandeja");
  r.bandejaMala = await fallo(api.invoke("dulvo_bandeja_estado", { textos: ["a", "b", "c"], contestando: true }));
  await paso("bandejaMala");
  const bytes = new Uint8Array(70000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 255;
  const eco = await api.invoke("prueba_eco", bytes);
  const recibido = new Uint8Array(eco);
  r.bytesIguales = eco instanceof ArrayBuffer && recibido.length === bytes.length && recibido.every((b, i) => b === bytes[i]);
  await paso("bytesIguales");
  r.json = await api.invoke("prueba_eco", { a: [1, "ñ", null], b: { c: true } });
  await paso("json");

  // A frame of an opaque origin (sandboxed, no same-origin) tries both ways in.
  const intruso = await new Promise((resolver) => {
    window.addEventListener("message", (e) => resolver(e.data), { once: true });
    setTimeout(() => resolver("sin respuesta"), 4000);
    const f = document.createElement("iframe");
    f.sandbox = "allow-scripts";
    f.srcdoc = '<script src="tirsa://localhost/intruso.js"></' + 'script>';
    document.body.appendChild(f);
  });
  r.intruso = intruso;
  await paso("intruso");

  // Frames and windows of other origins must never load.
  const ajeno = guion.ajeno;
  const marco = document.createElement("iframe");
  marco.src = ajeno + "/marco";
  document.body.appendChild(marco);
  window.open(ajeno + "/ventana");
  await marcoPropio();
  await informar({ evento: "puente", ...r });
  location.href = ajeno + "/arriba";
  await tarea();
  await marcoPropio();
  await informar({ evento: "sigo", origen: location.origin });
}

// A value nested `n` levels deep, and how deep a value nests, both without recursion.
const anidada = (n) => {
  let v = [];
  for (let i = 1; i < n; i++) v = [v];
  return v;
};
const profundidad = (v) => {
  let n = 0;
  for (; typeof v === "object" && v !== null; n++) v = Object.values(v)[0];
  return n;
};

async function bytes() {
  const r = {};
  // Texts that carry bytes that are not UTF-8: the engine's message about a bad path, a blob read back as text, and
  // an event's payload.
  r.fallo = await fallo(api.invoke("dulvo_db_select", { sql: "SELECT json_extract('{}', CAST(x'FF' AS TEXT))", params: [] }));
  r.fila = await fallo(api.invoke("dulvo_db_select", { sql: "SELECT CAST(? AS TEXT) AS x", params: [[255]] }));
  let recibir;
  const evento = new Promise((resolver) => (recibir = resolver));
  await api.listen("prueba://bytes", (e) => recibir(e.payload));
  r.emitir = await fallo(api.invoke("prueba_emitir", {}));
  r.recibido = await evento;
  r.sigue = await fallo(api.invoke("prueba_eco", { a: 1 }));
  await informar({ evento: "bytes", ...r });
}

async function hondo(guion) {
  const r = {};
  // The payload object is one level: 511 lists in it make the deepest payload read, 512 one too many.
  const alLimite = await fallo(api.invoke("prueba_eco", { p: anidada(511) }));
  r.alLimite = { ok: alLimite.ok, profundidad: alLimite.ok ? profundidad(alLimite.valor) : alLimite.texto };
  r.pasado = await fallo(api.invoke("prueba_eco", { p: anidada(512) }));
  r.hondo = await fallo(api.invoke("prueba_eco", { p: anidada(guion.niveles) }));
  r.sigue = await fallo(api.invoke("prueba_eco", { a: 1 }));
  await informar({ evento: "hondo", ...r });
}

async function salir() {
  await api.listen("dulvo://salir-pedido", (e) => informar({ evento: "salir-pedido", payload: e.payload }));
  await informar({ evento: "escuchando" });
}

async function medir(guion) {
  const n = guion.vueltas ?? 500;
  const tiempo = async (f) => {
    for (let i = 0; i < 20; i++) await f();  // warm-up
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await f();
    return (performance.now() - t0) / n;
  };
  const comando = await tiempo(() => api.invoke("dulvo_salir_cancelar", {}));
  const activo = await tiempo(() => fetch("/intruso.js").then((r) => r.text()));
  await informar({ evento: "medida", vueltas: n, comandoMs: comando, activoMs: activo });
}

// An inline script, which the window's content-security policy admits only from files of its own origin.
async function enLinea() {
  const violacion = new Promise((resolver) => {
    document.addEventListener("securitypolicyviolation", (e) => resolver(e.effectiveDirective), { once: true });
    setTimeout(() => resolver("sin aviso"), 4000);
  });
  const s = document.createElement("script");
  s.textContent = "window.__enLinea = true;";
  document.head.appendChild(s);
  await informar({ evento: "en-linea", ejecutado: window.__enLinea === true, directiva: await violacion });
}

async function main() {
  const guion = await api.invoke("prueba_guion", {});
  const antes = localStorage.getItem("tirsa-dulvo-prueba");
  localStorage.setItem("tirsa-dulvo-prueba", guion.marca ?? "");
  await informar({ evento: "cargada", guardado: antes, origen: location.origin, seguro: window.isSecureContext,
                   uuid: typeof crypto.randomUUID === "function" ? crypto.randomUUID().length : 0 });
  document.getElementById("estado").textContent = "guion " + guion.nombre;
  if (guion.nombre === "puente") await puente(guion);
  if (guion.nombre === "salir") await salir();
  if (guion.nombre === "bytes") await bytes();
  if (guion.nombre === "hondo") await hondo(guion);
  if (guion.nombre === "medir") await medir(guion);
  if (guion.nombre === "en-linea") await enLinea();
  if (guion.nombre === "proceso") await informar({ evento: "proceso", respuesta: await api.invoke("runtime_info", {}) });
  if (guion.nombre === "reiniciar" && antes !== "reiniciada") {
    localStorage.setItem("tirsa-dulvo-prueba", "reiniciada");
    // WebKit writes local storage to disk in its own time: the test says when it is there.
    await informar({ evento: "guardando" });
    await api.invoke("prueba_senal", { nombre: "guardada" });
    await informar({ evento: "reiniciando" });
    await api.invoke("plugin:process|restart", {});
  }
}

main().catch((e) => informar({ evento: "error", texto: String(e) }));
