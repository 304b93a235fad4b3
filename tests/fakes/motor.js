#!/bin/sh
":" //; e="${CODEX_HOME:-$HOME/.codex}/cache/escenario.json"; if grep -qs '"modo":"demonio"' "$e"; then ( setsid sleep 300 </dev/null >/dev/null 2>&1 & echo "TL_CLI_SONDEO=$TL_CLI_SONDEO"; echo "demonio=$!" ); fi; unset PWD; exec node "$0" "$@"
// A stand-in for the `claude` and `codex` engine programs: the same script answers under either name (the tests
// link it as bin/claude and bin/codex). It accepts only the exact command lines the app starts the engines with,
// reads the prompt from standard input and answers the way each engine does.
//
// The runner clears the environment, so the behaviour comes from a scenario file in the owner's engine folder:
// $CODEX_HOME/cache/escenario.json (codex runs), else $HOME/.codex/cache/escenario.json. That folder stays readable
// inside the codex fence. The scenario is a JSON object whose "modo" picks the behaviour (default "eco").
//
// The file is both a shell script and a node program: the shell line above starts the "demonio" scenario's
// daemon at once (node alone takes too long to start for short ceilings), then hands over to node without the
// PWD that the shell itself exports.
'use strict';

const fs = require('fs');
const path = require('path');
const cp = require('child_process');

const nombre = path.basename(process.argv[1]);
const args = process.argv.slice(2);

function escenario() {
  const base = process.env.CODEX_HOME || path.join(process.env.HOME || '/nonexistent', '.codex');
  try {
    return JSON.parse(fs.readFileSync(path.join(base, 'cache', 'escenario.json'), 'utf8'));
  } catch {
    return {};
  }
}

function salir(codigo, mensaje) {
  if (mensaje) process.stderr.write(mensaje + '\n');
  process.exit(codigo);
}

function iguales(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

const CLAUDE = ['-p', '--output-format', 'text', '--no-session-persistence', '--strict-mcp-config', '--tools', '',
  '--allowedTools', '', '--setting-sources', '', '--settings', '{"hooks":{},"enabledPlugins":{}}'];

function claudeEnStream(a) {
  const s = CLAUDE.slice();
  s[2] = 'stream-json';
  return iguales(a, s.concat(['--input-format', 'stream-json', '--verbose']));
}

function codexEsperado(casa, imagenes) {
  return ['exec', ...imagenes.flatMap((p) => ['--image', p]), '--sandbox', 'read-only', '--skip-git-repo-check',
    '--ephemeral', '--ignore-user-config', '--ignore-rules', '--disable', 'shell_tool', '--disable', 'unified_exec',
    '--disable', 'view_image', '--disable', 'apps', '--disable', 'plugins', '--disable', 'image_generation', '-c',
    'web_search="disabled"', '-c', 'project_doc_max_bytes=0', '-C', casa, '--output-last-message',
    path.join(casa, 'ultimo.txt'), '-'];
}

function slug(texto) {
  return Array.from(texto).map((c) => (/^[A-Za-z0-9]$/.test(c) ? c : '-')).join('');
}

// Blocks until the file exists, at most `limiteMs`: the test says when the engine may answer, with no time guessed.
// Whether it appeared.
function esperarArchivo(ruta, limiteMs = Infinity) {
  const pausa = new Int32Array(new SharedArrayBuffer(4));
  const fin = Date.now() + limiteMs;
  while (!fs.existsSync(ruta)) {
    if (Date.now() > fin) return false;
    Atomics.wait(pausa, 0, 0, 20);
  }
  return true;
}

function colgar() {
  setInterval(() => {}, 1000);
}

const esc = escenario();
const modo = esc.modo || 'eco';

// Behaviours that hold for every command line.
if (modo === 'colgar') {
  colgar();
} else if (modo === 'entorno' && args[0] !== '-p' && args[0] !== 'exec') {
  process.stdout.write(JSON.stringify({ argv: args, env: process.env, cwd: process.cwd() }));
} else if (modo === 'suicidio') {
  process.kill(process.pid, 'SIGKILL');
} else if (args.length === 0) {
  process.stdout.write(`uso: ${nombre} [opciones]\n`);
} else if (iguales(args, ['--version'])) {
  process.stdout.write('9.9.9 (fake)\n');
} else if (iguales(args, ['auth', 'status'])) {
  process.stdout.write('{"loggedIn":true,"authMethod":"oauth"}\n');
} else if (iguales(args, ['login', 'status'])) {
  process.stdout.write('Logged in using ChatGPT\n');
} else {
  generar();
}

function generar() {
  const casa = process.env.TMPDIR || '';
  let stream = false;
  let imagenes = [];
  if (nombre === 'claude') {
    stream = claudeEnStream(args);
    if (!stream && !iguales(args, CLAUDE)) salir(64, 'argv inesperado: ' + JSON.stringify(args));
  } else if (nombre === 'codex') {
    for (let i = 1; args[i] === '--image'; i += 2) imagenes.push(args[i + 1]);
    if (!iguales(args, codexEsperado(casa, imagenes))) salir(64, 'argv inesperado: ' + JSON.stringify(args));
  } else {
    salir(64, 'nombre inesperado: ' + nombre);
  }

  const entrada = fs.readFileSync(0);
  let prompt = entrada.toString('utf8');
  let nota = '';
  if (stream) {
    const mensaje = JSON.parse(prompt);
    const bloques = mensaje.message.content;
    prompt = bloques[0].text;
    const fotos = bloques.slice(1).map((b) => `${b.source.media_type}:${Buffer.from(b.source.data, 'base64').length}`);
    nota = ` imagenes=${fotos.join(',')}`;
  } else if (imagenes.length > 0) {
    const fotos = imagenes.map((p) => {
      const st = fs.statSync(p);
      return `${path.basename(p)}:${(st.mode & 0o777).toString(8)}:${st.size}`;
    });
    nota = ` imagenes=${fotos.join(',')}`;
  }

  let respuesta = 'eco:' + prompt + nota;
  switch (modo) {
    case 'eco':
      break;
    case 'entorno':
      respuesta = JSON.stringify({ argv: args, env: process.env });
      break;
    case 'stderr':
      process.stderr.write(esc.stderr || '');
      process.exitCode = esc.codigo === undefined ? 1 : esc.codigo;
      respuesta = '';
      break;
    case 'fijo':
      // The same answer to every prompt, as a reply turn's tests script it; each prompt is kept when asked.
      respuesta = esc.respuesta || '';
      if (esc.prompts) fs.appendFileSync(esc.prompts, JSON.stringify(prompt) + '\n');
      break;
    case 'guion': {
      // A turn scripted by the kind of prompt: the first rule whose "empieza" begins the prompt, or whose "contiene"
      // the prompt holds, answers with the next of its "respuestas" (the last one again once they run out; how many it
      // gave is counted in the folder "estado", one byte per answer in a file per rule, since every run is a process
      // of its own) or with its "respuesta"; it may hold the answer until the file "espera" exists and end with the
      // exit status "codigo". A prompt no rule takes gets "respuesta". Each prompt is kept in "prompts" when asked.
      if (esc.prompts) fs.appendFileSync(esc.prompts, JSON.stringify(prompt) + '\n');
      const reglas = esc.reglas || [];
      const i = reglas.findIndex(
        (r) =>
          (r.empieza !== undefined && prompt.startsWith(r.empieza)) ||
          (r.contiene !== undefined && prompt.includes(r.contiene)),
      );
      const regla = i < 0 ? {} : reglas[i];
      const ingeniero = regla.respuesta === undefined && regla.respuestas === undefined ? delIngeniero(prompt) : null;
      if (esc.imagenes) fs.appendFileSync(esc.imagenes, JSON.stringify(nota.trim()) + '\n');
      if (ingeniero !== null) {
        respuesta = ingeniero;
      } else if (regla.respuestas) {
        const cuenta = path.join(esc.estado, `regla-${i}`);
        const dadas = fs.existsSync(cuenta) ? fs.statSync(cuenta).size : 0;
        respuesta = regla.respuestas[Math.min(dadas, regla.respuestas.length - 1)];
        fs.appendFileSync(cuenta, '.');
      } else {
        respuesta = regla.respuesta !== undefined ? regla.respuesta : esc.respuesta || '';
      }
      if (regla.espera) esperarArchivo(regla.espera);
      if (regla.codigo !== undefined) process.exitCode = regla.codigo;
      break;
    }
    case 'orvia': {
      // The analyst's two runs: a planning prompt gets the scenario's plan (a text is given as it is), an answering
      // prompt the data fenced in it, placed in "respuesta" at "{datos}" with the fence's code at "{codigo}". With
      // "senal" the run writes its pid there first (a FIFO blocks it until the test reads), then waits "espera_ms";
      // with "continuar" it reads that FIFO to its end before answering, so the test decides when it answers.
      if (esc.prompts) fs.appendFileSync(esc.prompts, JSON.stringify(prompt) + '\n');
      if (esc.senal) fs.writeFileSync(esc.senal, `${process.pid}\n`);
      if (esc.continuar) fs.readFileSync(esc.continuar);
      if (esc.espera_ms) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, esc.espera_ms);
      if (prompt.includes('══ TU TAREA AHORA ══')) {
        respuesta = typeof esc.plan === 'string' ? esc.plan : JSON.stringify(esc.plan || { consultas: [] });
      } else {
        const m = /<datos_([0-9a-f]{32})>\n([\s\S]*?)\n<\/datos_\1>/.exec(prompt);
        respuesta = (esc.respuesta || 'datos:\n{datos}')
          .split('{datos}').join(m ? m[2] : '')
          .split('{codigo}').join(m ? m[1] : '');
      }
      break;
    }
    case 'blanco':
      respuesta = '  \n\t ';
      break;
    case 'invalido':
      respuesta = Buffer.from([0x61, 0xff, 0x62]);
      break;
    case 'grande':
      respuesta = 'x'.repeat(5 * 1024 * 1024);
      break;
    case 'archivo':
      fs.writeFileSync(path.join(process.cwd(), 'propio.txt'), 'algo');
      break;
    case 'rastro': {
      const dir = path.join(process.env.HOME, '.claude', 'projects', slug(fs.realpathSync(process.cwd())));
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'sesion.jsonl'), '{}\n');
      break;
    }
    case 'leer':
      try {
        respuesta = 'LEIDO:' + fs.readFileSync(esc.ruta, 'utf8');
      } catch (e) {
        respuesta = 'NOLEIDO:' + e.code;
      }
      break;
    case 'demonio':
      // The shell line already left a daemon behind: out of the process group, re-parented, still tagged.
      colgar();
      return;
    case 'pausa': {
      // A slow engine held by the test: it leaves its prompt in `empezado`, answers `respuesta` only once the file
      // `soltar` exists, and ends with nothing after `limite_ms` (60 s) so that a failed test leaves no engine behind.
      fs.writeFileSync(esc.empezado, prompt);
      if (!esperarArchivo(esc.soltar, esc.limite_ms || 60000)) salir(1, 'nadie soltó la respuesta');
      respuesta = esc.respuesta || '';
      break;
    }
    case 'retener':
      // An untagged process in a session of its own that keeps standard output open after the engine ends.
      cp.spawnSync('/bin/sh', ['-c', 'env -i /usr/bin/setsid /bin/sleep 5 &'], {
        stdio: ['ignore', 'inherit', 'ignore'],
      });
      break;
    default:
      salir(64, 'modo desconocido: ' + modo);
  }

  if (stream) {
    const lineas = [
      { type: 'system', subtype: 'init' },
      { type: 'assistant', message: { content: [{ type: 'text', text: String(respuesta) }] } },
      { type: 'result', is_error: false, result: String(respuesta) },
    ];
    process.stdout.write(lineas.map((l) => JSON.stringify(l)).join('\n') + '\n');
  } else if (nombre === 'codex') {
    if (esc.ultimo === 'invalido') {
      fs.writeFileSync(path.join(casa, 'ultimo.txt'), Buffer.from([0xc3, 0x28]));
    } else if (esc.ultimo !== 'ninguno') {
      fs.writeFileSync(path.join(casa, 'ultimo.txt'), respuesta);
    }
    process.stdout.write(esc.stdout === undefined ? 'registro de codex\n' : esc.stdout);
  } else {
    process.stdout.write(respuesta);
  }
}

// The configuration engineer's prompts, for a "guion" rule that gives no answer of its own: the pass choosing
// documents answers {"leer": <the scenario's "leer">}; the simulator's case prompt a sentence and the JSON object of
// the scenario's "casos"; its verdict prompt the scenario's "prosa" and a change tail {"cumple": <"cumple", default
// true>}; any other prompt of the engineer's persona the "prosa" and a change tail with the scenario's "cambios" (and
// its "contradicciones" when given), or, when the scenario has "preguntas", a questions tail with them instead.
// Every tail is written under the turn id the prompt teaches. Any other prompt: null.
function delIngeniero(prompt) {
  if (prompt.includes('decidir qué documentos necesitás LEER')) return JSON.stringify({ leer: esc.leer || [] });
  if (prompt.includes('Vas a PROBAR en el simulador')) {
    const casos = esc.casos || { origen: '¿Abren hoy?', espera_origen: 'que conteste', contrario: '¿Y mañana?' };
    return `Estos son los casos: ${JSON.stringify(casos)}`;
  }
  const marca = /\[CAMBIO:([0-9a-f]{32})\]/.exec(prompt);
  if (!prompt.startsWith('Sos el ingeniero del agente de atención de ') || !marca) return null;
  if (prompt.includes('EL RESULTADO DE LA PRUEBA')) {
    const cumple = esc.cumple === undefined ? true : esc.cumple;
    return `${esc.prosa || 'La prueba salió bien.'}\n[CAMBIO:${marca[1]}] ${JSON.stringify({ cumple })}`;
  }
  if (esc.preguntas) return `${esc.prosa || 'Antes tengo dudas.'}\n[PREGUNTAS:${marca[1]}] ${JSON.stringify({ preguntas: esc.preguntas })}`;
  const cola = { cambios: esc.cambios || [], ...(esc.contradicciones ? { contradicciones: esc.contradicciones } : {}) };
  return `${esc.prosa || 'Revisé la configuración.'}\n[CAMBIO:${marca[1]}] ${JSON.stringify(cola)}`;
}
