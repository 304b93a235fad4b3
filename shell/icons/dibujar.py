#!/usr/bin/env python3
"""Draws the application icons: a rounded green square (#34A953) with three white horizontal strokes.

Run once by hand; its outputs are kept in this folder. Deterministic: no timestamps in any output."""
import struct
import zlib


def pixeles(n):
    radio = n * 12 / 64
    filas = []
    for y in range(n):
        fila = bytearray()
        for x in range(n):
            cx = min(max(x + 0.5, radio), n - radio)
            cy = min(max(y + 0.5, radio), n - radio)
            dentro = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= radio * radio
            if not dentro:
                fila += b"\0\0\0\0"
                continue
            trazo = 18 * n / 64 <= x < 46 * n / 64 and any(
                a * n / 64 <= y < (a + 4) * n / 64 for a in (20, 30, 40))
            fila += b"\xff\xff\xff\xff" if trazo else b"\x34\xa9\x53\xff"
        filas.append(bytes(fila))
    return filas


def png(n):
    def trozo(tipo, datos):
        return struct.pack(">I", len(datos)) + tipo + datos + struct.pack(">I", zlib.crc32(tipo + datos))
    crudo = b"".join(b"\0" + f for f in pixeles(n))
    return (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            trozo(b"IDAT", zlib.compress(crudo, 9)) + trozo(b"IEND", b""))


def ico(tamanos):
    imagenes = [png(n) for n in tamanos]
    cabecera = struct.pack("<HHH", 0, 1, len(imagenes))
    desplazamiento = 6 + 16 * len(imagenes)
    entradas = b""
    for n, datos in zip(tamanos, imagenes):
        entradas += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(datos), desplazamiento)
        desplazamiento += len(datos)
    return cabecera + entradas + b"".join(imagenes)


def icns():
    cuerpo = b""
    for tipo, n in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
        datos = png(n)
        cuerpo += tipo + struct.pack(">I", 8 + len(datos)) + datos
    return b"icns" + struct.pack(">I", 8 + len(cuerpo)) + cuerpo


def escribir(nombre, datos):
    with open(nombre, "wb") as f:
        f.write(datos)


escribir("32x32.png", png(32))
escribir("128x128.png", png(128))
escribir("128x128@2x.png", png(256))
escribir("icon.ico", ico([32, 128, 256]))
escribir("icon.icns", icns())
escribir("32x32.rgba", b"".join(pixeles(32)))
