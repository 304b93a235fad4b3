#!/usr/bin/env python3
"""The layers stay one-way: no source folder includes a folder it may not depend on, and no two modules include
each other, directly or through others.

Usage: capas.py RAIZ [--sin FOLDER:DEPENDENCY ...]
--sin drops one declared dependency, to show that the check fails once a rule the code relies on is gone.
Exits 0 when the tree holds, 1 with one line per fault otherwise.
"""
import os
import re
import sys

# What each folder may include directly, besides itself; what those may include is allowed too. A new source
# folder must be declared here.
DEPENDENCIAS = {
    "base": [],
    "store": ["base"],
    "shell": ["base"],
    "platform": ["base", "shell"],
    "src/nucleo": ["base", "store", "platform"],
    "src/marco": ["src/nucleo"],
    "src/documentos": ["src/nucleo"],
    "src/motor": ["src/nucleo", "src/documentos"],
    "src/salida": ["src/nucleo"],
    "src/canal": ["src/nucleo", "src/motor", "src/salida"],
    "src/crm": ["src/nucleo", "src/canal"],
    "src/seguimiento": ["src/nucleo", "src/canal", "src/crm", "src/respuesta"],
    "src/enlace_crm": ["src/nucleo", "src/marco", "src/crm", "src/seguimiento", "src/cola"],
    "src/respuesta": ["src/nucleo", "src/canal", "src/handoff", "src/documentos"],
    "src/correo": ["src/nucleo"],
    "src/handoff": ["src/nucleo", "src/salida", "src/correo", "src/canal"],
    "src/habilidades": ["src/nucleo", "src/canal", "src/salida", "src/respuesta", "src/correo", "src/crm",
                        "src/seguimiento"],
    "src/cola": ["src/nucleo", "src/canal", "src/salida", "src/respuesta", "src/handoff", "src/habilidades"],
    "src/actualizador": ["src/nucleo", "src/documentos"],
    "src/nube": ["src/nucleo", "src/habilidades"],
    "src/reservas": ["src/nucleo", "src/canal", "src/crm", "src/respuesta", "src/habilidades", "src/cola", "src/nube"],
    "src/tienda": ["src/nucleo", "src/canal", "src/respuesta", "src/habilidades", "src/cola", "src/nube"],
    "src/asistentes": ["src/nucleo", "src/motor", "src/canal", "src/correo", "src/handoff", "src/cola"],
    "src/seguimiento_local": ["src/nucleo", "src/canal", "src/seguimiento", "src/cola"],
    "src/ingeniero": ["src/nucleo", "src/cola", "src/seguimiento", "src/nube"],
    "src/bandeja_nube": ["src/nucleo", "src/canal", "src/crm", "src/cola", "src/nube", "src/ingeniero"],
    "app": ["src/marco", "src/documentos", "src/motor", "src/salida", "src/canal", "src/crm", "src/respuesta",
            "src/correo", "src/handoff", "src/habilidades", "src/cola", "src/actualizador", "src/nube",
            "src/seguimiento", "src/enlace_crm", "src/reservas", "src/tienda", "src/ingeniero", "src/asistentes",
            "src/seguimiento_local", "src/bandeja_nube"],
}
RAICES = ("base", "store", "shell", "platform", "src", "app")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def carpeta_de(ruta):
    """The declared folder a path belongs to, or None."""
    partes = ruta.split("/")
    for largo in (2, 1):
        candidata = "/".join(partes[:largo])
        if candidata in DEPENDENCIAS and len(partes) > largo:
            return candidata
    return None


def permitidas(dependencias):
    """Each folder's allowed folders: its own, and the closure of what it declares. Fails on a declared cycle."""
    cierre = {}

    def visitar(carpeta, camino):
        if carpeta in camino:
            raise SystemExit("capas: the declared dependencies have a cycle: " + " -> ".join(camino + [carpeta]))
        if carpeta in cierre:
            return cierre[carpeta]
        todo = {carpeta}
        for d in dependencias[carpeta]:
            todo |= visitar(d, camino + [carpeta])
        cierre[carpeta] = todo
        return todo

    for carpeta in dependencias:
        visitar(carpeta, [])
    return cierre


def fuentes(raiz):
    for base in RAICES:
        for dirpath, _, archivos in os.walk(os.path.join(raiz, base)):
            for a in sorted(archivos):
                if a.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(dirpath, a), raiz)


def ciclos(grafo):
    """The strongly connected components with more than one module (Tarjan, iterative)."""
    indice, bajo, en_pila, pila, resultado = {}, {}, set(), [], []
    contador = [0]
    for inicio in sorted(grafo):
        if inicio in indice:
            continue
        trabajo = [(inicio, iter(sorted(grafo[inicio])))]
        indice[inicio] = bajo[inicio] = contador[0]
        contador[0] += 1
        pila.append(inicio)
        en_pila.add(inicio)
        while trabajo:
            nodo, hijos = trabajo[-1]
            avanzo = False
            for h in hijos:
                if h not in indice:
                    indice[h] = bajo[h] = contador[0]
                    contador[0] += 1
                    pila.append(h)
                    en_pila.add(h)
                    trabajo.append((h, iter(sorted(grafo.get(h, ())))))
                    avanzo = True
                    break
                if h in en_pila:
                    bajo[nodo] = min(bajo[nodo], indice[h])
            if avanzo:
                continue
            trabajo.pop()
            if trabajo:
                bajo[trabajo[-1][0]] = min(bajo[trabajo[-1][0]], bajo[nodo])
            if bajo[nodo] == indice[nodo]:
                componente = []
                while True:
                    m = pila.pop()
                    en_pila.discard(m)
                    componente.append(m)
                    if m == nodo:
                        break
                if len(componente) > 1:
                    resultado.append(sorted(componente))
    return resultado


def revisar(raiz, dependencias):
    cierre = permitidas(dependencias)
    faltas = []
    grafo = {}
    for ruta in fuentes(raiz):
        carpeta = carpeta_de(ruta)
        if carpeta is None:
            faltas.append(f"{ruta}: its folder is not declared in the layer table")
            continue
        modulo = os.path.splitext(ruta)[0]
        grafo.setdefault(modulo, set())
        with open(os.path.join(raiz, ruta), encoding="utf-8") as f:
            texto = f.read()
        for incluido in INCLUDE.findall(texto):
            destino = carpeta_de(incluido)
            if destino is None:
                continue  # generated headers and the like
            if destino not in cierre[carpeta]:
                faltas.append(f"{ruta}: includes {incluido}, but {carpeta} may not depend on {destino}")
            otro = os.path.splitext(incluido)[0]
            if otro != modulo:
                grafo[modulo].add(otro)
    for componente in ciclos(grafo):
        faltas.append("include cycle between modules: " + ", ".join(componente))
    return faltas


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    raiz = argv[1]
    dependencias = {k: list(v) for k, v in DEPENDENCIAS.items()}
    resto = argv[2:]
    while resto:
        if resto[0] != "--sin" or len(resto) < 2 or ":" not in resto[1]:
            raise SystemExit(__doc__)
        carpeta, dependencia = resto[1].split(":", 1)
        dependencias[carpeta].remove(dependencia)
        resto = resto[2:]
    faltas = revisar(raiz, dependencias)
    for f in faltas:
        print(f)
    return 1 if faltas else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
