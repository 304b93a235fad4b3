// The peer of the embeddings benchmark: the same ONNX Runtime session that embed.mjs runs, on the same texts, in
// this process with no protocol around it. Usage: embeddings_directo.mjs FOLDER ROUNDS TEXT...; prints the vectors
// per second of ROUNDS batches of the TEXTs, after one warm-up batch.
import path from 'node:path';
import fs from 'node:fs';
import { createRequire } from 'node:module';

const [dir, rondas, ...textos] = process.argv.slice(2);
const sidecar = path.join(path.dirname(new URL(import.meta.url).pathname), '../Resources/sidecar/');
const requerir = createRequire(sidecar);
const ort = requerir('onnxruntime-node');
const { Tokenizer } = await import(path.join(sidecar, 'node_modules/@huggingface/tokenizers/dist/tokenizers.mjs'));
const leer = (n) => JSON.parse(fs.readFileSync(path.join(dir, n), 'utf8'));
const tokenizer = new Tokenizer(leer('tokenizer.json'), leer('tokenizer_config.json'));
const sesion = await ort.InferenceSession.create(path.join(dir, 'modelo.onnx'), {
  executionProviders: ['cpu'],
  graphOptimizationLevel: 'all',
});

async function lote() {
  const cod = textos.map((t) => tokenizer.encode(t));
  const largo = Math.max(...cod.map((c) => c.ids.length));
  const ids = new BigInt64Array(textos.length * largo);
  const mascara = new BigInt64Array(textos.length * largo);
  cod.forEach((c, f) =>
    c.ids.forEach((id, i) => {
      ids[f * largo + i] = BigInt(id);
      mascara[f * largo + i] = 1n;
    }),
  );
  const forma = [textos.length, largo];
  const r = await sesion.run({
    input_ids: new ort.Tensor('int64', ids, forma),
    attention_mask: new ort.Tensor('int64', mascara, forma),
  });
  return Array.from(r[sesion.outputNames[0]].data);
}

await lote();
const inicio = process.hrtime.bigint();
for (let i = 0; i < Number(rondas); i++) await lote();
const segundos = Number(process.hrtime.bigint() - inicio) / 1e9;
process.stdout.write(`${(Number(rondas) * textos.length) / segundos}\n`);
