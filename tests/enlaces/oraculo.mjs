// The link rule written over the JavaScript runtime's own WHATWG URL parser: the reference the core's rule is
// compared with.
//   node oraculo.mjs casos.json        checks every {texto, abre} case of the table; exit 1 on any disagreement
//   node oraculo.mjs --evaluar x.json  prints the rule's answer (address or null) for each text of a JSON list
import { readFileSync } from 'node:fs';

export function regla(texto) {
  const bytes = Buffer.byteLength(texto, 'utf8');
  if (bytes < 1 || bytes > 2048) return null;
  if (/[\p{White_Space}\p{Cc}]/u.test(texto)) return null;
  let u;
  try {
    u = new URL(texto);
  } catch {
    return null;
  }
  if (u.protocol !== 'https:' || u.hostname === '' || u.username !== '' || u.password !== '') return null;
  return u.href;
}

const args = process.argv.slice(2);
if (args[0] === '--evaluar') {
  const textos = JSON.parse(readFileSync(args[1], 'utf8'));
  process.stdout.write(JSON.stringify(textos.map(regla)));
} else {
  const casos = JSON.parse(readFileSync(args[0], 'utf8'));
  let malos = 0;
  for (const { texto, abre } of casos) {
    const dado = regla(texto);
    if (dado !== abre) {
      malos++;
      console.log(`${JSON.stringify(texto)}: la tabla dice ${JSON.stringify(abre)}, URL da ${JSON.stringify(dado)}`);
    }
  }
  process.exit(malos === 0 ? 0 : 1);
}
