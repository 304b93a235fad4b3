// An embeddings sidecar that speaks the protocol of embed.mjs exactly, with vectors anyone can predict, and that
// misbehaves on request. Its environment is cleared by the program, so the way it behaves is read from the file
// "modo" in the model folder it is given (absent: it behaves). It notes in the same folder each start
// ("arranques.log": its pid) and each request ("pedidos.log": {"id","n","pid"}).
//
// Modes at start-up: dim768, no_listo, no_listo_motivo, mudo_arranque (says nothing), basura_arranque (not JSON),
// muere_arranque (exits). Modes per request: otro_id, callado (never answers), muere (exits), fallo, menos_uno (one
// vector short), nulos (a null and a text member), corto (a vector of 1023), ilegible (not JSON), espera (answers
// once the file "soltar" appears in the folder, and removes it).
//
// The vector of a text: [its length in UTF-16 units, its place in the request, then 0.5 ...], 1024 numbers.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const entrada = readline.createInterface({ input: process.stdin });
let dir = null;
let modo = 'normal';
const cola = [];
let ocupado = false;

const decir = (objeto) => process.stdout.write(JSON.stringify(objeto) + '\n');
const vector = (texto, lugar) => {
  const v = new Array(1024).fill(0.5);
  v[0] = texto.length;
  v[1] = lugar;
  return v;
};
const esperarSoltar = () =>
  new Promise((listo) => {
    const mirar = () => {
      const marca = path.join(dir, 'soltar');
      if (fs.existsSync(marca)) {
        fs.unlinkSync(marca);
        listo();
      } else {
        setTimeout(mirar, 10);
      }
    };
    mirar();
  });

function arrancar(linea) {
  dir = JSON.parse(linea).dir_modelos;
  try {
    modo = fs.readFileSync(path.join(dir, 'modo'), 'utf8').trim();
  } catch {
    modo = 'normal';
  }
  fs.appendFileSync(path.join(dir, 'arranques.log'), `${process.pid}\n`);
  switch (modo) {
    case 'dim768':
      return decir({ listo: true, dim: 768 });
    case 'no_listo':
      return decir({ listo: false });
    case 'no_listo_motivo':
      return decir({ listo: false, fallo: 'no encontré modelo.onnx' });
    case 'mudo_arranque':
      return undefined;
    case 'basura_arranque':
      return process.stdout.write('cargando...\n');
    case 'muere_arranque':
      return process.exit(3);
    default:
      return decir({ dim: 1024, listo: true });
  }
}

async function contestar(linea) {
  const { id, textos } = JSON.parse(linea);
  fs.appendFileSync(path.join(dir, 'pedidos.log'), JSON.stringify({ id, n: textos.length, pid: process.pid }) + '\n');
  const vectores = textos.map((t, i) => vector(t, i));
  switch (modo) {
    case 'otro_id':
      return decir({ id: 'f'.repeat(32), vectores });
    case 'callado':
      return undefined;
    case 'muere':
      return process.exit(4);
    case 'fallo':
      return decir({ fallo: 'sin memoria', id, vectores });
    case 'menos_uno':
      return decir({ id, vectores: vectores.slice(1) });
    case 'nulos':
      vectores[0][0] = null;
      vectores[0][1] = 'x';
      return decir({ id, vectores });
    case 'corto':
      vectores[0].pop();
      return decir({ id, vectores });
    case 'ilegible':
      return process.stdout.write('{"id": \n');
    case 'espera':
      await esperarSoltar();
      return decir({ id, vectores });
    default:
      return decir({ id, vectores });
  }
}

async function atender() {
  if (ocupado) return;
  ocupado = true;
  while (cola.length > 0) await contestar(cola.shift());
  ocupado = false;
}

entrada.on('line', (linea) => {
  if (dir === null) {
    arrancar(linea);
  } else {
    cola.push(linea);
    atender();
  }
});
