#!/usr/bin/env node
// A stand-in for the companion CRM application, for tests: it speaks the shared mailbox from the CRM's side, one
// subcommand per run, and prints one JSON line of what it did. Only Node's own `crypto` is used; the format's fixed
// texts are read from the C++ header that defines them, so that both ends cannot drift apart.
//
//   crm.mjs derive <code>                          the key and fingerprint a code gives
//   crm.mjs seal <key> <side> <seq> <type> <nonce> <body-json> <sent-at>   sealed bytes as hex
//   crm.mjs open <key> <side> <seq> <type> <hex>   the opened message, or {"fallo": text}
//   crm.mjs pair <root> <state> <code> [fault]     writes a greeting sealed with the code's key
//   crm.mjs await-answer <root> <state>            the greeting answer and the markers found (one look, no waiting)
//   crm.mjs collect <root> <state> [no-ack]        takes this program's numbered messages and acknowledgements
//   crm.mjs send <root> <state> <type> <body-json> [fault]
//   crm.mjs presence <root> [seconds]
//
// Faults of pair: wrong-code (sealed with another code), withdraw (the greeting is written and then removed).
// Faults of send: flip, wrong-key, renamed, inner-mismatch, oversize, symlink, replay, gap.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const cabecera = fs.readFileSync(
  new URL("../../src/crm/enlace_constantes.h", import.meta.url),
  "utf8",
);
const constante = (nombre) => {
  const m = cabecera.match(new RegExp(`${nombre}\\s*=\\s*"([^"]*)"`));
  if (!m) throw new Error(`no constant ${nombre}`);
  return Buffer.from(m[1], "ascii");
};
const MAGIA = constante("MAGIA");
const SAL = constante("SAL_EMPAREJAMIENTO");
const INFO = constante("INFO_LLAVE");
const MAXIMO_ARCHIVO = 262180;
const LADOS = { dulvo: ["tirsa-dulvo", 1], crm: ["tirsa-crm", 2] };
const ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

class Fallo extends Error {}

function bytesDelCodigo(codigo) {
  const limpio = codigo.replace(/[-\s]/g, "").toUpperCase();
  if (limpio.length !== 52) throw new Fallo("código de largo inválido");
  let acumulado = 0n;
  for (const c of limpio) {
    const v = ALFABETO.indexOf(c);
    if (v < 0) throw new Fallo("código con un carácter inválido");
    acumulado = (acumulado << 5n) | BigInt(v);
  }
  acumulado >>= 4n; // the last character carries one bit and four zero bits
  return Buffer.from(acumulado.toString(16).padStart(64, "0"), "hex");
}

function codigoDe(bytes) {
  let bits = "";
  for (const b of bytes) bits += b.toString(2).padStart(8, "0");
  bits = bits.padEnd(Math.ceil(bits.length / 5) * 5, "0");
  let texto = "";
  for (let i = 0; i < bits.length; i += 5)
    texto += ALFABETO[parseInt(bits.slice(i, i + 5), 2)];
  return texto.match(/.{1,4}/g).join("-");
}

function derivar(codigo) {
  const llave = Buffer.from(
    crypto.hkdfSync("sha256", bytesDelCodigo(codigo), SAL, INFO, 32),
  ).toString("hex");
  return { llave, huella: huella(llave) };
}

const huella = (llave) =>
  crypto.createHash("sha256").update(llave, "ascii").digest("hex").slice(0, 16);

function autenticado(lado, seq, tipo) {
  return Buffer.concat([
    MAGIA,
    Buffer.from(`|${LADOS[lado][0]}|${BigInt(seq)}|${tipo}`, "ascii"),
  ]);
}

function jsonDe(m) {
  // The four keys in their fixed order; a body object's keys in ascending byte order, as the program writes them.
  const ordenar = (v) =>
    Array.isArray(v)
      ? v.map(ordenar)
      : v && typeof v === "object"
        ? Object.fromEntries(
            Object.keys(v)
              .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
              .map((k) => [k, ordenar(v[k])]),
          )
        : v;
  return `{"seq":${BigInt(m.seq)},"tipo":${JSON.stringify(m.tipo)},"cuerpo":${JSON.stringify(ordenar(m.cuerpo))},"enviado_at":${JSON.stringify(m.enviado_at)}}`;
}

function cerrar(llave, lado, m, nonce, textoJson = jsonDe(m)) {
  const nonceBytes = Buffer.alloc(12);
  nonceBytes[0] = LADOS[lado][1];
  nonceBytes.writeBigUInt64BE(BigInt(nonce), 4);
  const c = crypto.createCipheriv(
    "aes-256-gcm",
    Buffer.from(llave, "hex"),
    nonceBytes,
  );
  c.setAAD(autenticado(lado, m.seq, m.tipo));
  const cifrado = Buffer.concat([
    c.update(Buffer.from(textoJson, "utf8")),
    c.final(),
  ]);
  return Buffer.concat([MAGIA, nonceBytes, cifrado, c.getAuthTag()]);
}

function abrir(llave, lado, seq, tipo, archivo) {
  if (archivo.length < 36 || !archivo.subarray(0, 8).equals(MAGIA))
    throw new Fallo("el archivo no es un sobre del enlace");
  if (archivo.length > MAXIMO_ARCHIVO)
    throw new Fallo("mensaje demasiado grande");
  let claro;
  try {
    const d = crypto.createDecipheriv(
      "aes-256-gcm",
      Buffer.from(llave, "hex"),
      archivo.subarray(8, 20),
    );
    d.setAAD(autenticado(lado, seq, tipo));
    d.setAuthTag(archivo.subarray(archivo.length - 16));
    claro = Buffer.concat([
      d.update(archivo.subarray(20, archivo.length - 16)),
      d.final(),
    ]);
  } catch {
    throw new Fallo("el sobre no abre con esta llave o fue alterado");
  }
  let m;
  try {
    const j = JSON.parse(claro.toString("utf8"), (k, v) => v);
    m = Array.isArray(j)
      ? { seq: j[0], tipo: j[1], cuerpo: j[2], enviado_at: j[3] }
      : j;
    if (
      !Number.isInteger(m.seq) ||
      typeof m.tipo !== "string" ||
      !("cuerpo" in m) ||
      typeof m.enviado_at !== "string"
    )
      throw new Error();
  } catch {
    throw new Fallo("el mensaje no tiene la forma esperada");
  }
  if (BigInt(m.seq) !== BigInt(seq) || m.tipo !== tipo)
    throw new Fallo("el mensaje no coincide con su archivo");
  return m;
}

function escribirAtomico(destino, bytes) {
  const temporal = path.join(
    path.dirname(destino),
    `.tmp-${crypto.randomBytes(6).toString("hex")}`,
  );
  const fd = fs.openSync(
    temporal,
    fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL,
    0o600,
  );
  fs.writeSync(fd, bytes);
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  fs.renameSync(temporal, destino);
}

const leerEstado = (archivo) =>
  fs.existsSync(archivo) ? JSON.parse(fs.readFileSync(archivo, "utf8")) : {};
const guardarEstado = (archivo, e) =>
  fs.writeFileSync(archivo, JSON.stringify(e), { mode: 0o600 });
const ahora = () => String(Math.floor(Date.now() / 1000));
const veinte = (n) => String(n).padStart(20, "0");

function prepararCarpetas(raiz) {
  for (const c of [
    raiz,
    path.join(raiz, "para-dulvo"),
    path.join(raiz, "para-crm"),
  ]) {
    fs.mkdirSync(c, { recursive: true });
    fs.chmodSync(c, 0o700);
  }
}

// The CRM's own nonce counter, never reused under a key.
function siguienteNonce(estado) {
  estado.nonce = (estado.nonce ?? 0) + 1;
  return estado.nonce;
}

function emparejar(raiz, archivoEstado, codigo, falla) {
  prepararCarpetas(raiz);
  const estado = leerEstado(archivoEstado);
  const { llave } = derivar(codigo);
  const llaveSaludo =
    falla === "wrong-code"
      ? derivar(codigoDe(crypto.randomBytes(32))).llave
      : llave;
  const nombre = `hola-${crypto.randomBytes(8).toString("hex")}.enlace`;
  const destino = path.join(raiz, "para-dulvo", nombre);
  escribirAtomico(
    destino,
    cerrar(
      llaveSaludo,
      "crm",
      {
        seq: 0,
        tipo: "hola",
        cuerpo: { app: "tirsa-crm" },
        enviado_at: ahora(),
      },
      siguienteNonce(estado),
    ),
  );
  if (falla === "withdraw") fs.unlinkSync(destino);
  estado.pendiente = llave;
  guardarEstado(archivoEstado, estado);
  return { saludo: nombre };
}

function esperarRespuesta(raiz, archivoEstado) {
  const estado = leerEstado(archivoEstado);
  const para = path.join(raiz, "para-crm");
  const nombres = fs.existsSync(para) ? fs.readdirSync(para).sort() : [];
  const r = {
    codigo_equivocado: nombres.includes("codigo-equivocado"),
    emparejamiento_cancelado: nombres.includes("emparejamiento-cancelado"),
    tipo: null,
  };
  for (const n of nombres.filter(
    (n) => n.startsWith("hola-respuesta-") && n.endsWith(".enlace"),
  )) {
    const bytes = fs.readFileSync(path.join(para, n));
    for (const tipo of ["aprobado", "rechazado"]) {
      try {
        const m = abrir(estado.pendiente, "dulvo", 0, tipo, bytes);
        Object.assign(r, { tipo, cuerpo: m.cuerpo });
      } catch {
        /* the other type, or another pairing's answer */
      }
    }
    fs.unlinkSync(path.join(para, n));
  }
  if (r.tipo === "aprobado") {
    Object.assign(estado, { llave: estado.pendiente, seq: 0, visto: 0 });
    delete estado.pendiente;
    guardarEstado(archivoEstado, estado);
  }
  return r;
}

function recoger(raiz, archivoEstado, sinAcusar) {
  const estado = leerEstado(archivoEstado);
  const para = path.join(raiz, "para-crm");
  const mensajes = [];
  const acuses = [];
  const fallos = [];
  for (const n of fs.existsSync(para) ? fs.readdirSync(para).sort() : []) {
    const ruta = path.join(para, n);
    const numerado = n.match(/^(\d{20})-([a-z_]{1,32})\.enlace$/);
    const acuse = n.match(/^ack-\+?(\d+)\.enlace$/);
    try {
      if (numerado) {
        const m = abrir(
          estado.llave,
          "dulvo",
          BigInt(numerado[1]),
          numerado[2],
          fs.readFileSync(ruta),
        );
        mensajes.push(m);
        fs.unlinkSync(ruta);
        if (!sinAcusar) {
          const seq = BigInt(numerado[1]);
          const sobre = cerrar(
            estado.llave,
            "crm",
            { seq, tipo: "ack", cuerpo: {}, enviado_at: ahora() },
            siguienteNonce(estado),
          );
          escribirAtomico(
            path.join(raiz, "para-dulvo", `ack-${veinte(seq)}.enlace`),
            sobre,
          );
        }
      } else if (acuse) {
        abrir(
          estado.llave,
          "dulvo",
          BigInt(acuse[1]),
          "ack",
          fs.readFileSync(ruta),
        );
        acuses.push(Number(acuse[1]));
        fs.unlinkSync(ruta);
      }
    } catch (e) {
      if (!(e instanceof Fallo)) throw e;
      fallos.push({ archivo: n, motivo: e.message });
    }
  }
  guardarEstado(archivoEstado, estado);
  return { mensajes, acuses, fallos };
}

function enviar(raiz, archivoEstado, tipo, cuerpo, falla) {
  const estado = leerEstado(archivoEstado);
  prepararCarpetas(raiz);
  const para = path.join(raiz, "para-dulvo");
  if (falla === "replay") {
    // The last message again, under its own number and a fresh nonce.
    const seq = estado.seq ?? 0;
    const m = { seq, tipo, cuerpo, enviado_at: ahora() };
    escribirAtomico(
      path.join(para, `${veinte(seq)}-${tipo}.enlace`),
      cerrar(estado.llave, "crm", m, siguienteNonce(estado)),
    );
    guardarEstado(archivoEstado, estado);
    return { seq, archivo: `${veinte(seq)}-${tipo}.enlace` };
  }
  estado.seq = (estado.seq ?? 0) + (falla === "gap" ? 2 : 1);
  const seq = estado.seq;
  const m = { seq, tipo, cuerpo, enviado_at: ahora() };
  let nombre = `${veinte(seq)}-${tipo}.enlace`;
  let sobre;
  if (falla === "wrong-key")
    sobre = cerrar(
      crypto.randomBytes(32).toString("hex"),
      "crm",
      m,
      siguienteNonce(estado),
    );
  else if (falla === "inner-mismatch")
    sobre = cerrar(
      estado.llave,
      "crm",
      m,
      siguienteNonce(estado),
      jsonDe({ ...m, seq: seq + 1 }),
    );
  else if (falla === "oversize")
    sobre = Buffer.concat([
      MAGIA,
      Buffer.alloc(MAXIMO_ARCHIVO + 1 - MAGIA.length),
    ]);
  else sobre = cerrar(estado.llave, "crm", m, siguienteNonce(estado));
  if (falla === "flip") sobre[sobre.length - 20] ^= 0x01;
  if (falla === "renamed") {
    // The name of the next number, which is then skipped so that no later message takes that name.
    nombre = `${veinte(seq + 1)}-${tipo}.enlace`;
    estado.seq += 1;
  }
  if (falla === "symlink") {
    const fuera = path.join(
      raiz,
      `fuera-${crypto.randomBytes(4).toString("hex")}`,
    );
    fs.writeFileSync(fuera, sobre);
    fs.symlinkSync(fuera, path.join(para, nombre));
  } else {
    escribirAtomico(path.join(para, nombre), sobre);
  }
  guardarEstado(archivoEstado, estado);
  return { seq, archivo: nombre };
}

function principal(argv) {
  const [orden, ...a] = argv;
  switch (orden) {
    case "derive":
      return derivar(a[0]);
    case "seal":
      return {
        sobre: cerrar(
          a[0],
          a[1],
          {
            seq: BigInt(a[2]),
            tipo: a[3],
            cuerpo: JSON.parse(a[5]),
            enviado_at: a[6],
          },
          BigInt(a[4]),
        ).toString("hex"),
      };
    case "open":
      try {
        const m = abrir(
          a[0],
          a[1],
          BigInt(a[2]),
          a[3],
          Buffer.from(a[4], "hex"),
        );
        return { mensaje: m };
      } catch (e) {
        if (!(e instanceof Fallo)) throw e;
        return { fallo: e.message };
      }
    case "pair":
      return emparejar(a[0], a[1], a[2], a[3]);
    case "await-answer":
      return esperarRespuesta(a[0], a[1]);
    case "collect":
      return recoger(a[0], a[1], a[2] === "no-ack");
    case "send":
      return enviar(a[0], a[1], a[2], JSON.parse(a[3]), a[4]);
    case "presence":
      prepararCarpetas(a[0]);
      escribirAtomico(path.join(a[0], "presente-tirsa-crm"), a[1] ?? ahora());
      return {};
    default:
      throw new Error(`unknown subcommand ${orden}`);
  }
}

try {
  process.stdout.write(
    `${JSON.stringify(principal(process.argv.slice(2)), (k, v) => (typeof v === "bigint" ? Number(v) : v))}\n`,
  );
} catch (e) {
  process.stderr.write(`${e.stack ?? e}\n`);
  process.exit(1);
}
