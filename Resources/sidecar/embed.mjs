// The embeddings sidecar: loads an ONNX text model and its tokenizer from a local folder and answers requests for
// vectors, one JSON line each way on standard input and output.
//
//   program → {"dir_modelos": folder}            first line: the folder of modelo.onnx, tokenizer.json and
//                                                tokenizer_config.json (nothing is fetched from anywhere)
//   sidecar → {"dim":1024,"listo":true}          or {"fallo": reason, "listo": false}
//   program → {"id": id, "textos": [...]}        then one request at a time
//   sidecar → {"id": id, "vectores": [[...]]}    one vector per text, in order; or {"id": id, "fallo": reason}
//
// Pooling is bge-m3's: the first token's final state, L2-normalised. A model whose output is already pooled (two
// dimensions: one row per text) is taken as it is. Nothing but answers is written on standard output.
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

const DIMENSION = 1024;

const decir = (objeto) => process.stdout.write(JSON.stringify(objeto) + '\n');

async function cargar(dir) {
  const [ort, { Tokenizer }] = await Promise.all([import('onnxruntime-node'), import('@huggingface/tokenizers')]);
  const leerJson = (nombre) => JSON.parse(fs.readFileSync(path.join(dir, nombre), 'utf8'));
  const tokenizer = new Tokenizer(leerJson('tokenizer.json'), leerJson('tokenizer_config.json'));
  const sesion = await ort.InferenceSession.create(path.join(dir, 'modelo.onnx'), {
    executionProviders: ['cpu'],
    graphOptimizationLevel: 'all',
  });
  return { ort, tokenizer, sesion };
}

// The texts' token ids and masks, padded to the longest with id 0 and mask 0.
function lote(ort, tokenizer, textos) {
  const codificados = textos.map((t) => tokenizer.encode(t));
  const largo = Math.max(1, ...codificados.map((c) => c.ids.length));
  const ids = new BigInt64Array(textos.length * largo);
  const mascara = new BigInt64Array(textos.length * largo);
  codificados.forEach((c, fila) => {
    c.ids.forEach((id, i) => {
      ids[fila * largo + i] = BigInt(id);
      mascara[fila * largo + i] = BigInt(c.attention_mask[i] ?? 1);
    });
  });
  const forma = [textos.length, largo];
  return {
    input_ids: new ort.Tensor('int64', ids, forma),
    attention_mask: new ort.Tensor('int64', mascara, forma),
  };
}

function vectores(salida, cuantos) {
  const [filas, ...resto] = salida.dims;
  if (filas !== cuantos) throw new Error(`el modelo dio ${filas} filas para ${cuantos} textos`);
  const datos = salida.data;
  if (resto.length === 1) {
    // Already pooled by the model.
    const ancho = resto[0];
    return Array.from({ length: cuantos }, (_, f) => Array.from(datos.subarray(f * ancho, (f + 1) * ancho)));
  }
  if (resto.length !== 2) throw new Error(`salida de forma inesperada: [${salida.dims.join(', ')}]`);
  const [pasos, ancho] = resto;
  return Array.from({ length: cuantos }, (_, f) => {
    const primero = datos.subarray(f * pasos * ancho, f * pasos * ancho + ancho);
    const norma = Math.sqrt(primero.reduce((s, x) => s + x * x, 0)) || 1;
    return Array.from(primero, (x) => x / norma);
  });
}

async function main() {
  const lineas = readline.createInterface({ input: process.stdin, crlfDelay: Infinity })[Symbol.asyncIterator]();
  const primera = await lineas.next();
  if (primera.done) return;
  let modelo;
  try {
    modelo = await cargar(JSON.parse(primera.value).dir_modelos);
  } catch (e) {
    decir({ fallo: String(e?.message ?? e), listo: false });
    return;
  }
  const { ort, tokenizer, sesion } = modelo;
  const entradas = new Set(sesion.inputNames);
  decir({ dim: DIMENSION, listo: true });

  for (let linea = await lineas.next(); !linea.done; linea = await lineas.next()) {
    let id = null;
    try {
      const pedido = JSON.parse(linea.value);
      id = pedido.id;
      const textos = pedido.textos;
      if (!Array.isArray(textos) || textos.some((t) => typeof t !== 'string'))
        throw new Error('textos no es una lista de textos');
      const todas = lote(ort, tokenizer, textos);
      const feeds = Object.fromEntries(Object.entries(todas).filter(([nombre]) => entradas.has(nombre)));
      const resultado = await sesion.run(feeds);
      decir({
        id,
        vectores: vectores(resultado[sesion.outputNames[0]], textos.length),
      });
    } catch (e) {
      decir({ fallo: String(e?.message ?? e), id });
    }
  }
}

main();
