// The scan reader: reads one job from standard input ({"idioma","imagenes":[{"b64","pagina"}],"modelos"}), runs
// the system's Tesseract once per page image (the JPEG or BMP file on its standard input, the language data from
// the job's folder) and answers with one JSON line on standard output: {"ok":true,"idioma","paginas":[{"pagina",
// "texto","confianza"}],"ms","puertas_cerradas"} or {"ok":false,"codigo","motivo"}. Lines that come before it report
// progress. It works offline: every network entry point of Node refuses and writes RED_PROHIBIDA to standard error,
// and Tesseract opens no connection.
import childProcess from 'node:child_process';
import dgram from 'node:dgram';
import dns from 'node:dns';
import http from 'node:http';
import http2 from 'node:http2';
import https from 'node:https';
import module from 'node:module';
import net from 'node:net';
import tls from 'node:tls';

const TESSERACT = '/usr/bin/tesseract';
const IDIOMAS = new Set(['spa', 'eng']);

// ---- Offline: the doors out, closed before anything else runs.

let puertas = 0;
function cerrar(objeto, nombre, etiqueta) {
  if (!objeto || typeof objeto[nombre] !== 'function') return;
  objeto[nombre] = function prohibida() {
    process.stderr.write(`RED_PROHIBIDA: ${etiqueta}\n`);
    throw new Error(`RED_PROHIBIDA: ${etiqueta}`);
  };
  puertas += 1;
}
cerrar(net, 'connect', 'net.connect');
cerrar(net, 'createConnection', 'net.createConnection');
cerrar(net.Socket.prototype, 'connect', 'net.Socket.connect');
cerrar(tls, 'connect', 'tls.connect');
cerrar(dgram, 'createSocket', 'dgram.createSocket');
for (const f of ['lookup', 'lookupService', 'resolve', 'resolve4', 'resolve6', 'resolveAny']) {
  cerrar(dns, f, `dns.${f}`);
  cerrar(dns.promises, f, `dns.promises.${f}`);
}
for (const [nombre, m] of [
  ['http', http],
  ['https', https],
]) {
  cerrar(m, 'request', `${nombre}.request`);
  cerrar(m, 'get', `${nombre}.get`);
}
cerrar(http2, 'connect', 'http2.connect');
cerrar(globalThis, 'fetch', 'fetch');
cerrar(globalThis, 'WebSocket', 'WebSocket');
module.syncBuiltinESMExports();

// ---- The answer.

function responder(objeto) {
  process.stdout.write(JSON.stringify(objeto) + '\n');
}
function fallar(codigo, motivo) {
  responder({ ok: false, codigo, motivo });
}

async function leerEntrada() {
  const partes = [];
  for await (const parte of process.stdin) partes.push(parte);
  return Buffer.concat(partes).toString('utf8');
}

// Tesseract's TSV: one row per word (level 5) with its confidence; the text is rebuilt from the words, one line
// per recognised line and a blank line between paragraphs.
function leerTsv(tsv) {
  const lineas = [];
  let actual = null;
  let clave = null;
  let parrafo = null;
  let suma = 0;
  let palabras = 0;
  for (const fila of tsv.split('\n').slice(1)) {
    const c = fila.split('\t');
    if (c.length < 12 || c[0] !== '5') continue;
    const texto = c.slice(11).join('\t').trim();
    if (texto === '') continue;
    const p = `${c[2]}/${c[3]}`;
    const l = `${p}/${c[4]}`;
    if (l !== clave) {
      if (actual !== null && p !== parrafo) lineas.push('');
      actual = [];
      lineas.push(actual);
      clave = l;
      parrafo = p;
    }
    actual.push(texto);
    const confianza = Number(c[10]);
    if (Number.isFinite(confianza) && confianza >= 0) {
      suma += confianza;
      palabras += 1;
    }
  }
  const texto = lineas.map((l) => (Array.isArray(l) ? l.join(' ') : l)).join('\n');
  return { texto, confianza: palabras === 0 ? 0 : suma / palabras };
}

function primeraLinea(texto) {
  return (
    texto
      .split('\n')
      .map((l) => l.trim())
      .find((l) => l !== '') ?? '(sin detalle)'
  );
}

// Only the two kinds of page image the PDF reader hands over. Tesseract takes standard input that is not an image
// for a list of file names and reads those files: bytes from a document must never name files to it.
function esImagen(bytes) {
  const jpeg = bytes.length > 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
  const bmp = bytes.length > 14 && bytes[0] === 0x42 && bytes[1] === 0x4d;
  return jpeg || bmp;
}

function tesseract(imagen, modelos, idioma) {
  return new Promise((resolve, reject) => {
    const args = ['stdin', 'stdout', '--tessdata-dir', modelos, '-l', idioma, '-c', 'tessedit_create_tsv=1'];
    // One thread: the machine is shared with the rest of the application, and OpenMP's spinning threads make a
    // page many times slower when the cores are busy.
    const hijo = childProcess.spawn(TESSERACT, args, {
      env: { OMP_THREAD_LIMIT: '1' },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const salida = [];
    const errores = [];
    hijo.stdout.on('data', (d) => salida.push(d));
    hijo.stderr.on('data', (d) => errores.push(d));
    hijo.stdin.on('error', () => {});
    hijo.on('error', (e) => reject(Object.assign(new Error(e.message), { codigo: 'SIN_TESSERACT' })));
    hijo.on('close', (codigo, senal) => {
      const err = Buffer.concat(errores).toString('utf8');
      if (codigo !== 0) {
        const como = senal ? `señal ${senal}` : `código ${codigo}`;
        reject(Object.assign(new Error(`tesseract terminó con ${como}: ${primeraLinea(err)}`), { codigo: 'TESSERACT' }));
        return;
      }
      resolve(Buffer.concat(salida).toString('utf8'));
    });
    hijo.stdin.end(imagen);
  });
}

async function principal() {
  let trabajo;
  try {
    trabajo = JSON.parse(await leerEntrada());
  } catch (e) {
    fallar('TRABAJO_INVALIDO', `el trabajo no es JSON: ${e.message}`);
    return;
  }
  const { idioma, imagenes, modelos } = trabajo ?? {};
  if (!IDIOMAS.has(idioma)) return fallar('TRABAJO_INVALIDO', 'idioma desconocido');
  if (!Array.isArray(imagenes) || imagenes.length === 0) return fallar('TRABAJO_INVALIDO', 'no hay imágenes');
  if (typeof modelos !== 'string' || !modelos.startsWith('/')) {
    return fallar('TRABAJO_INVALIDO', 'falta la carpeta de idiomas');
  }
  const inicio = Date.now();
  const paginas = [];
  for (const [i, imagen] of imagenes.entries()) {
    if (typeof imagen?.b64 !== 'string' || !Number.isSafeInteger(imagen?.pagina) || imagen.pagina < 0) {
      return fallar('TRABAJO_INVALIDO', `la imagen ${i + 1} no trae sus datos`);
    }
    const bytes = Buffer.from(imagen.b64, 'base64');
    if (!esImagen(bytes)) return fallar('IMAGEN_DESCONOCIDA', `la página ${imagen.pagina} no es un JPEG ni un BMP`);
    process.stdout.write(`reconociendo página ${imagen.pagina} (${i + 1} de ${imagenes.length})\n`);
    const tsv = await tesseract(bytes, modelos, idioma);
    const { texto, confianza } = leerTsv(tsv);
    paginas.push({ pagina: imagen.pagina, texto, confianza });
  }
  responder({ ok: true, idioma, paginas, ms: Date.now() - inicio, puertas_cerradas: puertas });
}

principal().catch((e) => {
  const mensaje = String(e?.message ?? e);
  fallar(mensaje.includes('RED_PROHIBIDA') ? 'RED_PROHIBIDA' : (e?.codigo ?? 'ERROR_INTERNO'), mensaje);
});
