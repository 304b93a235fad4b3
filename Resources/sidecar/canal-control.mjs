// What every channel child shares, whatever stands behind it: the start-up contract, the control port with its
// mutual proofs, the sealed journal of WhatsApp events and the parked media files, and the child's life beside the
// program. The WhatsApp side is a "lado" that `arrancarCanal` makes with a context, and whose operations the control
// port calls by name; the shipped child's is WhatsApp Web itself (canal.mjs).
//
// The context: { carpeta, C (the shared constants), sellar(contexto, contenido), abrir(contexto, sobre),
// escribirAtomico(ruta, datos), anotar({tipo, record}), estacionarMedio({id, contenido, mime}), registrar(entrada) }.
// The side answers `lado[op](p, ajustes, notas)` for each of OPERACIONES_DEL_LADO, and `enviar` with the lent file
// already read as a fourth argument; `iniciar`, when it has one, is called once the port is handed over, and
// `detener` on the program's polite stop.
//
//   node <script> <carpeta>     environment: TL_CANAL_NONCE, TL_CANAL_PUERTO, TL_CANAL_GEN, TL_CANAL_PADRE,
//                               TL_CANAL_LATIDO_MS, TL_CANAL_PRESTAMO; stdin: {"token":…,"clave_sesion":…}
//
// `ajustes` gives the settings of a test-only child, read again on every use; the shipped child has none, so every
// branch that reads one is dead there.
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const C = JSON.parse(
  fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'canal-constantes.json'), 'utf8'),
);
const CABECERA = Buffer.from(C.sobre_cabecera_hex, 'hex');
const PRESUPUESTO_EVENTOS = 4_000_000; // below the program's 4,259,840-byte read budget, with room for the rest
const LINEA_MAXIMA = 1 << 20;

// Nothing must kill the child because the program stopped reading its standard error.
process.stderr.on('error', () => {});

function quejarse(texto, codigo = 1) {
  try {
    fs.writeSync(2, texto + '\n');
  } catch {}
  process.exit(codigo);
}

// The operations of the control port that the WhatsApp side answers (`enviar` too, after the loan is read).
const OPERACIONES_DEL_LADO = ['salud', 'foto_perfil', 'perfil_propio', 'qr', 'vincular', 'pedir_codigo',
  'cancelar_vinculacion', 'desvincular'];

// A side made only once the port is handed over (`iniciar`, called right after the handshake is published, or the
// first operation that needs it), each operation waiting for it: loading a large library holds the event loop, and on
// a loaded machine it took longer than the program gives a child to hand over its port. A side that cannot be made
// ends the child with its complaint, and the program starts another.
export function ladoDiferido(crear) {
  let promesa = null;
  const listo = () => {
    if (!promesa) {
      promesa = crear();
      promesa.catch((e) => quejarse(`canal: no se pudo preparar WhatsApp: ${e?.message ?? e}`));
    }
    return promesa;
  };
  const lado = { iniciar: listo };
  for (const op of [...OPERACIONES_DEL_LADO, 'enviar']) lado[op] = async (...args) => (await listo())[op](...args);
  // Nothing to close when it was never made.
  lado.detener = () => promesa?.then((l) => l.detener?.());
  return lado;
}

// Starts the child: reads its start-up contract, makes its WhatsApp side with `crearLado(ctx)`, serves the control
// port and publishes the handshake. A broken contract ends the process with its complaint.
export function arrancarCanal(crearLado, { ajustes = () => ({}) } = {}) {
  // ---------------------------------------------------------------------------------------------------------------
  // Start-up contract

  const carpeta = process.argv[2];
  if (!carpeta || !path.isAbsolute(carpeta)) quejarse('canal: falta el directorio de estado absoluto');
  const entorno = {};
  for (const v of ['TL_CANAL_NONCE', 'TL_CANAL_PUERTO', 'TL_CANAL_GEN', 'TL_CANAL_PADRE', 'TL_CANAL_LATIDO_MS',
    'TL_CANAL_PRESTAMO']) {
    if (process.env[v] === undefined || process.env[v] === '') quejarse(`canal: falta ${v}`);
    entorno[v] = process.env[v];
  }

  function leerSecretos() {
    let texto;
    try {
      texto = fs.readFileSync(0, 'utf8');
    } catch {
      quejarse('canal: no se pudieron leer los secretos de stdin');
    }
    let s;
    try {
      s = JSON.parse(texto.split('\n')[0]);
    } catch {
      quejarse('canal: no se pudieron leer los secretos de stdin');
    }
    if (typeof s?.token !== 'string' || !/^[0-9a-f]{64}$/.test(s.token)) {
      quejarse('canal: falta el token del puerto de control');
    }
    if (typeof s.clave_sesion !== 'string' || !/^[0-9a-f]{64}$/.test(s.clave_sesion)) {
      quejarse('canal: falta la clave de sesión');
    }
    return s;
  }

  const secretos = leerSecretos();
  const TOKEN = Buffer.from(secretos.token, 'ascii');
  const CLAVE_SESION = Buffer.from(secretos.clave_sesion, 'hex');

  const ensayoInicial = ajustes();
  if (ensayoInicial.morir_con_senal) process.kill(process.pid, 'SIGKILL');
  if (ensayoInicial.morir) quejarse(ensayoInicial.morir.queja ?? 'canal: prueba', ensayoInicial.morir.codigo ?? 1);

  // ---------------------------------------------------------------------------------------------------------------
  // Sealed files: the at-rest envelope of the program, under the session key

  function sellar(contexto, contenido) {
    const nonce = crypto.randomBytes(C.sobre_nonce);
    const c = crypto.createCipheriv('aes-256-gcm', CLAVE_SESION, nonce);
    c.setAAD(Buffer.concat([CABECERA, Buffer.from([0x1f]), Buffer.from(contexto, 'utf8')]));
    const cifrado = Buffer.concat([c.update(contenido), c.final()]);
    return Buffer.concat([CABECERA, nonce, cifrado, c.getAuthTag()]);
  }

  function abrir(contexto, sobre) {
    const minimo = CABECERA.length + C.sobre_nonce + C.sobre_tag;
    if (sobre.length < minimo || !sobre.subarray(0, 7).equals(CABECERA.subarray(0, 7))) throw new Error('sin sobre');
    const nonce = sobre.subarray(8, 8 + C.sobre_nonce);
    const d = crypto.createDecipheriv('aes-256-gcm', CLAVE_SESION, nonce);
    d.setAAD(Buffer.concat([sobre.subarray(0, 8), Buffer.from([0x1f]), Buffer.from(contexto, 'utf8')]));
    d.setAuthTag(sobre.subarray(sobre.length - C.sobre_tag));
    return Buffer.concat([d.update(sobre.subarray(8 + C.sobre_nonce, sobre.length - C.sobre_tag)), d.final()]);
  }

  function escribirAtomico(ruta, datos) {
    const tmp = `${ruta}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, datos, { mode: 0o600 });
    fs.renameSync(tmp, ruta);
  }

  // ---------------------------------------------------------------------------------------------------------------
  // The journal: numbered events kept sealed on disk until the program confirms them.
  //
  // The file is a run of records, each a 4-byte big-endian length and one sealed envelope holding either an event
  // {seq, ...} or {"ultimo": n}, the last number given, which a rewrite puts first so that numbers never go back. A new
  // event is one record appended; the file is rewritten only when confirmed events are dropped. A record cut short at
  // the end (an append that a crash interrupted) is never read: it is cut off. Any other record that does not open
  // makes the whole journal refuse, as does a whole-file journal of the earlier format that does not open.

  const rutaDiario = path.join(carpeta, 'diario-3h.sobre');
  const LARGO = 4;

  function registroSellado(registro) {
    const sobre = sellar(C.contexto_diario, Buffer.from(JSON.stringify(registro), 'utf8'));
    const largo = Buffer.alloc(LARGO);
    largo.writeUInt32BE(sobre.length);
    return Buffer.concat([largo, sobre]);
  }

  function abrirRegistro(sobre) {
    try {
      return JSON.parse(abrir(C.contexto_diario, sobre).toString('utf8'));
    } catch {
      quejarse('canal: el diario de 3h no abre');
    }
  }

  // The journal in memory: the last number given, the events not yet confirmed in order, the sealed record of each by
  // its number (a rewrite reuses them), and the length of the file.
  const diario = { ultimo: 0, eventos: [], sellados: new Map(), bytes: 0 };

  function cargarDiario() {
    let datos;
    try {
      datos = fs.readFileSync(rutaDiario);
    } catch (e) {
      if (e.code === 'ENOENT') return;
      quejarse('canal: el diario de 3h no abre');
    }
    let reescribir = false;
    const tomar = (evento, sellado) => {
      // Two children that both appended after the same number (one of them an orphan about to leave) leave a number
      // twice: the later record takes the next free number rather than being lost.
      const previo = diario.eventos.at(-1)?.seq ?? 0;
      if (!Number.isInteger(evento.seq) || evento.seq <= previo) {
        evento.seq = Math.max(diario.ultimo, previo) + 1;
        sellado = registroSellado(evento);
        reescribir = true;
      }
      diario.ultimo = Math.max(diario.ultimo, evento.seq);
      diario.eventos.push(evento);
      diario.sellados.set(evento.seq, sellado);
    };
    if (datos.subarray(0, 7).equals(CABECERA.subarray(0, 7))) {
      // A journal of the earlier format: one envelope for the whole file.
      const viejo = abrirRegistro(datos);
      diario.ultimo = Number.isInteger(viejo?.ultimo) ? viejo.ultimo : 0;
      for (const e of Array.isArray(viejo?.eventos) ? viejo.eventos : []) tomar(e, registroSellado(e));
      reescribir = true;
    } else {
      let pos = 0;
      while (datos.length - pos >= LARGO && pos + LARGO + datos.readUInt32BE(pos) <= datos.length) {
        const fin = pos + LARGO + datos.readUInt32BE(pos);
        const registro = abrirRegistro(datos.subarray(pos + LARGO, fin));
        if (registro === null || typeof registro !== 'object') quejarse('canal: el diario de 3h no abre');
        if (registro.seq === undefined && Number.isInteger(registro.ultimo)) {
          diario.ultimo = Math.max(diario.ultimo, registro.ultimo);
        } else {
          tomar(registro, Buffer.from(datos.subarray(pos, fin)));
        }
        pos = fin;
      }
      diario.bytes = pos;
      if (pos < datos.length) reescribir = true; // the cut-short record goes
    }
    if (reescribir) reescribirDiario();
  }

  function reescribirDiario() {
    const sellados = diario.eventos.map((e) => diario.sellados.get(e.seq));
    const todo = Buffer.concat([registroSellado({ ultimo: diario.ultimo }), ...sellados]);
    escribirAtomico(rutaDiario, todo);
    diario.bytes = todo.length;
  }

  cargarDiario();
  const esperando = new Set();

  function anotar(evento) {
    const registro = { seq: diario.ultimo + 1, ...evento };
    const sellado = registroSellado(registro);
    try {
      fs.appendFileSync(rutaDiario, sellado, { mode: 0o600 });
    } catch (e) {
      // A part of the record may have landed: cut it off, so that what is appended later is still read.
      try {
        fs.truncateSync(rutaDiario, diario.bytes);
      } catch {}
      throw e;
    }
    diario.bytes += sellado.length;
    diario.ultimo = registro.seq;
    diario.eventos.push(registro);
    diario.sellados.set(registro.seq, sellado);
    for (const avisar of esperando) avisar();
  }

  // Drops the events up to `hasta`, rewriting the file when there were any.
  function confirmarDiario(hasta) {
    const antes = diario.eventos.length;
    diario.eventos = diario.eventos.filter((e) => e.seq > hasta);
    if (diario.eventos.length === antes) return;
    for (const seq of diario.sellados.keys()) if (seq <= hasta) diario.sellados.delete(seq);
    reescribirDiario();
  }

  // ---------------------------------------------------------------------------------------------------------------
  // Parked media, the program's life, and the WhatsApp side

  const rutaMedios = path.join(carpeta, 'medios');
  const rutaRegistro = path.join(carpeta, 'canal-registro.jsonl');
  const padre = Number(entorno.TL_CANAL_PADRE);

  // Whether the program that started this child is gone. Such a child takes no more customer events: a new program's
  // child may already hold the journal in memory, and when it rewrites the journal it would drop the other's events.
  // Checked right before each event, so a write never lands long after the program died.
  function huerfano() {
    try {
      process.kill(padre, 0);
      return false;
    } catch (e) {
      return e.code === 'ESRCH' && !ajustes().sobrevivir_padre;
    }
  }

  // An event of the WhatsApp side; an orphan ends instead of writing it.
  function anotarDelCanal(evento) {
    if (huerfano()) process.exit(0);
    anotar(evento);
  }

  // A customer's media file: sealed with the session key and parked for the program, then journaled. The record names
  // the message by its id, so the message's own record must be in the journal first.
  function estacionarMedio({ id, contenido, mime, archivo = `${crypto.randomBytes(16).toString('hex')}.bin` }) {
    fs.mkdirSync(rutaMedios, { recursive: true, mode: 0o700 });
    escribirAtomico(path.join(rutaMedios, archivo), sellar(C.prefijo_medio + archivo, contenido));
    const sha256 = crypto.createHash('sha256').update(contenido).digest('hex');
    const medio = { archivo, bytes: contenido.length, sha256, mime: mime ?? 'application/octet-stream' };
    anotarDelCanal({ tipo: 'medio', record: { key: { id }, medio } });
  }

  const lado = crearLado({
    carpeta,
    C,
    sellar,
    abrir,
    escribirAtomico,
    anotar: anotarDelCanal,
    estacionarMedio,
    registrar,
  });

  // ---------------------------------------------------------------------------------------------------------------
  // Control port

  function campo(x) {
    const b = Buffer.from(x, 'utf8');
    return Buffer.concat([Buffer.from(`${b.length}\x1f`, 'utf8'), b]);
  }

  // The proof of one step of a request: the label, then the step's fields (both challenges, the operation, and later
  // the parameters' and the reply's texts).
  function prueba(etiqueta, ...campos) {
    return crypto
      .createHmac('sha256', TOKEN)
      .update(Buffer.concat([campo(etiqueta), ...campos.map(campo)]))
      .digest('hex');
  }

  function iguales(a, b) {
    const x = Buffer.from(String(a), 'utf8');
    const y = Buffer.from(String(b), 'utf8');
    return x.length === y.length && crypto.timingSafeEqual(x, y);
  }

  // The child's own log: operation names, sizes and outcomes, never what a request carried. It is capped; when full
  // it becomes the previous file (one is kept) and a new one starts.
  function registrar(entrada) {
    const linea = JSON.stringify(entrada) + '\n';
    const tope = ajustes().registro_tope_bytes ?? C.registro_tope_bytes;
    try {
      let tamano = 0;
      try {
        tamano = fs.statSync(rutaRegistro).size;
      } catch {}
      if (tamano > 0 && tamano + Buffer.byteLength(linea) > tope) fs.renameSync(rutaRegistro, `${rutaRegistro}.1`);
      fs.appendFileSync(rutaRegistro, linea, { mode: 0o600 });
    } catch {}
  }

  let atendidas = 0;

  // The operations of the control port, by name. Each gets the parameters, the test settings and `notas`, where it
  // may leave sizes and outcomes for the log.
  const operaciones = {
    id_envio() {
      return { id: '3EB0' + crypto.randomBytes(10).toString('hex').toUpperCase() };
    },
    // The lent file is read before the answer: the program takes its loan back as soon as the send returns.
    enviar(p, a, notas) {
      if (typeof p.jid !== 'string' || typeof p.id !== 'string') return { ok: false, motivo: 'pedido_invalido' };
      let contenido;
      if (p.medio_ruta !== undefined) {
        const prestamo = path.resolve(entorno.TL_CANAL_PRESTAMO) + path.sep;
        const ruta = path.resolve(String(p.medio_ruta));
        if (!ruta.startsWith(prestamo)) return { ok: false, motivo: 'medio_fuera_del_prestamo' };
        try {
          contenido = fs.readFileSync(ruta);
        } catch {
          return { resultado: 'rechazado', motivo: 'medio_ilegible' };
        }
        notas.medio_bytes = contenido.length;
      }
      return lado.enviar(p, a, notas, contenido);
    },
    async esperar_eventos(p, a) {
      if (diario.eventos.length > 0) return { hay_eventos: true };
      const espera = a.espera_ms ?? 20000;
      return await new Promise((listo) => {
        const fin = () => {
          esperando.delete(avisar);
          clearTimeout(reloj);
          listo({ hay_eventos: diario.eventos.length > 0 });
        };
        const avisar = () => fin();
        const reloj = setTimeout(fin, espera);
        esperando.add(avisar);
      });
    },
    eventos() {
      const eventos = [];
      let bytes = 0;
      for (const e of diario.eventos) {
        // Measured as it travels: written into the reply's text, which is written again into the reply line.
        const largo = Buffer.byteLength(JSON.stringify(JSON.stringify(e)));
        if (eventos.length > 0 && bytes + largo > PRESUPUESTO_EVENTOS) break;
        eventos.push(e);
        bytes += largo;
      }
      return { eventos };
    },
    confirmar(p, a, notas) {
      if (!Number.isInteger(p.hasta) || p.hasta < 0) return { ok: false, motivo: 'hasta_invalido' };
      notas.hasta = p.hasta;
      confirmarDiario(p.hasta);
      return {};
    },
  };
  // What the WhatsApp side answers; the log keeps a linking state's word, which carries nothing of the account.
  for (const op of OPERACIONES_DEL_LADO) {
    operaciones[op] = async (p, a, notas) => {
      const r = await lado[op](p, a, notas);
      if (typeof r?.estado === 'string') notas.estado = r.estado;
      return r;
    };
  }

  // The longest greeting a program can send: the longest operation name with a proof and a challenge. Anything
  // longer comes from something else, and is neither read on nor logged.
  const SALUDO_MAXIMO = Math.max(
    ...Object.keys(operaciones).map((op) => JSON.stringify({ op, prueba: '0'.repeat(64), reto: '0'.repeat(32) }).length),
  );

  async function operar(op, p, notas) {
    if (!Object.hasOwn(operaciones, op)) return { ok: false, motivo: 'operacion_desconocida' };
    return await operaciones[op](p, ajustes(), notas);
  }

  // What the log keeps of a reply: its outcome word, and the refusal's code.
  function desenlace(resultado) {
    if (resultado.ok === false) return { resultado: 'rechazado', motivo: String(resultado.motivo ?? '') };
    return { resultado: typeof resultado.resultado === 'string' ? resultado.resultado : 'ok' };
  }

  function pruebaValida(traida, esperada) {
    return typeof traida === 'string' && iguales(traida, esperada);
  }

  // One request, as the program makes it: its greeting with the operation and its proof of the token; this child's
  // proof; the parameters, proved; the reply, proved over everything. A line that fails its proof ends the connection
  // without a word; `probado` is called once the greeting has proved the token.
  function conversar(socket, probado) {
    const retoHijo = crypto.randomBytes(16).toString('hex');
    let retoPrograma = '';
    let op = '';
    // Ends the connection without a word, leaving in the log only why.
    const rechazar = (porque) => {
      registrar(porque);
      socket.destroy();
    };
    const lector = lectorDeLineas(socket, SALUDO_MAXIMO, (linea) => {
      if (linea === null) return rechazar({ rechazado: 'largo', ...(retoPrograma ? { op } : {}) });
      let pedido;
      try {
        pedido = JSON.parse(linea);
      } catch {}
      if (!retoPrograma) {
        // Nothing of what an unproved peer sent is kept: its operation name too is only its word.
        const reto = typeof pedido?.reto === 'string' ? pedido.reto : '';
        const nombre = typeof pedido?.op === 'string' ? pedido.op : '';
        const esperada = prueba(C.etiqueta_cliente, retoHijo, reto, nombre);
        if (!/^[0-9a-f]{32}$/.test(reto) || !pruebaValida(pedido.prueba, esperada)) {
          return rechazar({ rechazado: 'prueba' });
        }
        probado();
        retoPrograma = reto;
        op = nombre;
        lector.maximo = LINEA_MAXIMA;
        socket.write(JSON.stringify({ prueba: prueba(etiqueta(), retoHijo, retoPrograma, op) }) + '\n');
        return;
      }
      lector.cerrar();
      const texto = pedido?.parametros;
      if (
        typeof texto !== 'string' ||
        !pruebaValida(pedido.prueba, prueba(C.etiqueta_cliente, retoHijo, retoPrograma, op, texto))
      ) {
        return rechazar({ rechazado: 'prueba', op });
      }
      let params;
      try {
        params = JSON.parse(texto);
      } catch {}
      if (params === null || typeof params !== 'object' || Array.isArray(params)) {
        return rechazar({ rechazado: 'parametros', op });
      }
      const probar = (cuerpo) => prueba(etiqueta(), retoHijo, retoPrograma, op, texto, cuerpo);
      atender(socket, op, params, Buffer.byteLength(texto), probar).catch(() => socket.destroy());
    });
    socket.write(JSON.stringify({ reto: retoHijo }) + '\n');
  }

  // The label of this child's proofs; the test settings can make it prove as if it were the program.
  function etiqueta() {
    return ajustes().etiqueta_ajena ? C.etiqueta_cliente : C.etiqueta_servidor;
  }

  // Calls `alLeer` with each complete line, decoded whole so that a character split between two reads stays intact,
  // and once with null when a line grows past `maximo` bytes (which the caller may change between lines).
  function lectorDeLineas(socket, maximo, alLeer) {
    let pendiente = Buffer.alloc(0);
    const lector = {
      maximo,
      cerrado: false,
      cerrar() {
        lector.cerrado = true;
        socket.off('data', alRecibir);
      },
    };
    const vivo = () => !lector.cerrado && !socket.destroyed;
    const alRecibir = (trozo) => {
      pendiente = Buffer.concat([pendiente, trozo]);
      for (let lf; vivo() && (lf = pendiente.indexOf(0x0a)) >= 0; ) {
        const linea = pendiente.subarray(0, lf);
        pendiente = pendiente.subarray(lf + 1);
        alLeer(linea.length > lector.maximo ? null : linea.toString('utf8'));
      }
      if (vivo() && pendiente.length > lector.maximo) alLeer(null);
    };
    socket.on('data', alRecibir);
    return lector;
  }

  async function atender(socket, op, params, bytes, probar) {
    atendidas += 1;
    const a = ajustes();
    if (a.silencio || (a.colgar_tras !== undefined && atendidas > a.colgar_tras)) {
      registrar({ op, bytes, resultado: 'retenido' });
      return; // hold the connection open
    }
    const notas = {};
    // A refused operation does nothing: a refused send leaves no echo and no acknowledgement behind.
    const resultado = a.rechazar?.[op] ? { ok: false, motivo: a.rechazar[op] } : await operar(op, params, notas);
    if (a.lento_ms) await new Promise((r) => setTimeout(r, a.lento_ms));
    const cuerpo = JSON.stringify({
      nonce: a.nonce_ajeno ? `${entorno.TL_CANAL_NONCE}-otro` : entorno.TL_CANAL_NONCE,
      pid: a.pid_ajeno ? process.pid + 1 : process.pid,
      ...resultado,
    });
    registrar({ op, bytes, respuesta: Buffer.byteLength(cuerpo), ...desenlace(resultado), ...notas });
    if (!socket.destroyed) socket.end(JSON.stringify({ cuerpo, prueba: probar(cuerpo) }) + '\n');
  }

  // Peers that have not proved the token yet, oldest first. The program proves at once; anything else that connects is
  // capped and timed out, the oldest giving way to the newest, so that idle peers can neither use up the child's
  // descriptors nor keep the program out.
  const sinPrueba = new Set();

  const servidor = net.createServer((socket) => {
    socket.setNoDelay(true);
    socket.on('error', () => {});
    const a = ajustes();
    const tope = Math.max(1, a.sin_prueba_conexiones ?? C.sin_prueba_conexiones);
    for (const viejo of sinPrueba) {
      if (sinPrueba.size < tope) break;
      sinPrueba.delete(viejo);
      registrar({ rechazado: 'tope' });
      viejo.destroy();
    }
    sinPrueba.add(socket);
    const reloj = setTimeout(() => {
      registrar({ rechazado: 'plazo' });
      socket.destroy();
    }, a.sin_prueba_plazo_ms ?? C.sin_prueba_plazo_ms);
    const probado = () => {
      clearTimeout(reloj);
      sinPrueba.delete(socket);
    };
    socket.on('close', probado);
    conversar(socket, probado);
  });

  servidor.on('error', (e) => {
    if (e.code === 'EADDRINUSE') quejarse(`canal: puerto ${puertoPedido} ocupado`, 69);
    quejarse(`canal: servidor de control: ${e.message}`);
  });

  const puertoPedido = Number(ensayoInicial.puerto ?? entorno.TL_CANAL_PUERTO);
  servidor.listen(puertoPedido, '127.0.0.1', () => {
    const { port } = servidor.address();
    const publicar = () => {
      if (ajustes().sin_handshake) return;
      const nonce = ajustes().nonce_handshake ?? entorno.TL_CANAL_NONCE;
      escribirAtomico(path.join(carpeta, 'canal.hs.json'), JSON.stringify({ nonce, puerto: port }));
      lado.iniciar?.();
    };
    const tarde = ensayoInicial.handshake_tarde_ms ?? 0;
    if (tarde > 0) setTimeout(publicar, tarde);
    else publicar();
  });

  // ---------------------------------------------------------------------------------------------------------------
  // Lifecycle

  process.on('SIGTERM', () => {
    if (ajustes().ignorar_term) return;
    // The side may close its connection politely, but never for longer than a moment: the program escalates to
    // SIGKILL after its grace period anyway.
    const cierre = lado.detener?.();
    if (!cierre) process.exit(0);
    setTimeout(() => process.exit(0), 500);
    Promise.resolve(cierre).finally(() => process.exit(0));
  });

  setInterval(() => {
    if (huerfano()) process.exit(0);
  }, Math.max(50, Number(entorno.TL_CANAL_LATIDO_MS) || 1000));
}
