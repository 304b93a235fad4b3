// Raw Opus packets into one Ogg Opus file (RFC 7845): the identification header, the comment header, then the
// audio in pages whose granule position counts 48 kHz samples including the decoder's pre-skip.

const TABLA_CRC = (() => {
  const t = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let r = i << 24;
    for (let j = 0; j < 8; j++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
    t[i] = r >>> 0;
  }
  return t;
})();

function crcOgg(datos: Uint8Array): number {
  let crc = 0;
  for (const b of datos) crc = ((crc << 8) ^ TABLA_CRC[((crc >>> 24) ^ b) & 0xff]!) >>> 0;
  return crc;
}

const texto = new TextEncoder();

export interface AjustesOggOpus {
  readonly canales: number;
  /** Samples at 48 kHz the decoder drops at the start. */
  readonly preSkip: number;
  /** The rate the audio was captured at, for information only. */
  readonly tasaEntrada: number;
}

export interface PaqueteOpus {
  readonly datos: Uint8Array;
  /** The packet's length in samples at 48 kHz. */
  readonly muestras: number;
}

function cabeceraOpus(a: AjustesOggOpus): Uint8Array {
  const h = new Uint8Array(19);
  const v = new DataView(h.buffer);
  h.set(texto.encode("OpusHead"), 0);
  h[8] = 1;
  h[9] = a.canales;
  v.setUint16(10, a.preSkip, true);
  v.setUint32(12, a.tasaEntrada, true);
  return h;
}

function comentariosOpus(): Uint8Array {
  const vendedor = texto.encode("tirsa-dulvo");
  const h = new Uint8Array(8 + 4 + vendedor.length + 4);
  const v = new DataView(h.buffer);
  h.set(texto.encode("OpusTags"), 0);
  v.setUint32(8, vendedor.length, true);
  h.set(vendedor, 12);
  return h;
}

/** Writes the pages; a packet longer than a page's 255 segments allow is refused as corrupt input. */
export function escribirOggOpus(paquetes: readonly PaqueteOpus[], a: AjustesOggOpus, serie = 0x5f3759df): Uint8Array {
  const paginas: Uint8Array[] = [];
  let secuencia = 0;
  const pagina = (contenido: readonly Uint8Array[], granulo: bigint, tipo: number) => {
    const lacing: number[] = [];
    for (const p of contenido) {
      let resto = p.length;
      while (resto >= 255) {
        lacing.push(255);
        resto -= 255;
      }
      lacing.push(resto);
    }
    const largo = contenido.reduce((n, p) => n + p.length, 0);
    const pag = new Uint8Array(27 + lacing.length + largo);
    const v = new DataView(pag.buffer);
    pag.set(texto.encode("OggS"), 0);
    pag[5] = tipo;
    v.setBigInt64(6, granulo, true);
    v.setUint32(14, serie, true);
    v.setUint32(18, secuencia++, true);
    pag[26] = lacing.length;
    pag.set(lacing, 27);
    let en = 27 + lacing.length;
    for (const p of contenido) {
      pag.set(p, en);
      en += p.length;
    }
    v.setUint32(22, crcOgg(pag), true);
    paginas.push(pag);
  };

  pagina([cabeceraOpus(a)], 0n, 0x02);
  pagina([comentariosOpus()], 0n, 0x00);
  let granulo = BigInt(a.preSkip);
  let grupo: Uint8Array[] = [];
  let segmentos = 0;
  for (let i = 0; i < paquetes.length; i++) {
    const p = paquetes[i]!;
    const necesarios = Math.floor(p.datos.length / 255) + 1;
    if (necesarios > 255) throw new Error("un paquete Opus no cabe en una página Ogg");
    if (segmentos + necesarios > 255) {
      pagina(grupo, granulo, 0x00);
      grupo = [];
      segmentos = 0;
    }
    grupo.push(p.datos);
    segmentos += necesarios;
    granulo += BigInt(p.muestras);
  }
  pagina(grupo, granulo, 0x04);

  const todo = new Uint8Array(paginas.reduce((n, p) => n + p.length, 0));
  let en = 0;
  for (const p of paginas) {
    todo.set(p, en);
    en += p.length;
  }
  return todo;
}
