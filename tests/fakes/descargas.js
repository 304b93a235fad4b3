#!/usr/bin/env node
// A release host on 127.0.0.1 over HTTPS: serves the files of a folder by path, like the vendors' download hosts
// the engine installer talks to. Leading path segments change how a file is served, in any order:
//   /lento/...     the body in 16 KiB pieces every 20 ms, so that a download can be watched while it runs
//   /sinlargo/...  no Content-Length (chunked), also in the answer to HEAD
//   /redir/...     first a 302 to the same path without this segment, whose own Content-Length is not the file's
// Usage: descargas.js <folder> <cert.pem> <key.pem> [<log>]; prints the port on its first line and serves until
// killed. With <log>, every request's method and path are appended to it as one line before it is answered.
'use strict';

const fs = require('fs');
const https = require('https');
const path = require('path');

const [raiz, cert, key, registro] = process.argv.slice(2);
const MODOS = new Set(['lento', 'sinlargo', 'redir']);

function servir(req, res) {
  if (registro) fs.appendFileSync(registro, `${req.method} ${req.url}\n`);
  const partes = decodeURIComponent(new URL(req.url, 'https://x').pathname).split('/').filter((p) => p !== '');
  const modos = new Set();
  while (partes.length > 0 && MODOS.has(partes[0]) && !modos.has(partes[0])) modos.add(partes.shift());

  if (modos.has('redir')) {
    const resto = [...modos].filter((m) => m !== 'redir').map((m) => '/' + m).join('');
    const destino = `https://127.0.0.1:${servidor.address().port}${resto}/${partes.join('/')}`;
    res.writeHead(302, { Location: destino, 'Content-Length': 6 });
    res.end(req.method === 'HEAD' ? undefined : 'movido');
    return;
  }

  const archivo = path.join(raiz, ...partes);
  if (partes.includes('..') || !fs.existsSync(archivo) || !fs.statSync(archivo).isFile()) {
    res.writeHead(404, { 'Content-Length': 9 });
    res.end(req.method === 'HEAD' ? undefined : 'no existe');
    return;
  }
  const datos = fs.readFileSync(archivo);
  const cabeceras = { 'Content-Type': 'application/octet-stream' };
  if (!modos.has('sinlargo')) cabeceras['Content-Length'] = datos.length;
  res.writeHead(200, cabeceras);
  if (req.method === 'HEAD') {
    res.end();
  } else if (!modos.has('lento')) {
    res.end(datos);
  } else {
    let hecho = 0;
    const pedazo = () => {
      if (hecho >= datos.length) return res.end();
      res.write(datos.subarray(hecho, hecho + 16384));
      hecho += 16384;
      setTimeout(pedazo, 20);
    };
    pedazo();
  }
}

const servidor = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, servir);
servidor.listen(0, '127.0.0.1', () => process.stdout.write(`${servidor.address().port}\n`));
