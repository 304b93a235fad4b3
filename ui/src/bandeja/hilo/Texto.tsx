// A message's text drawn as elements: the formatted subset for text messages, search marks over any drawn text,
// and links that open in the system's browser, asking first when the visible text names another place.

import { Fragment, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../../marco/Dialogo";
import {
  bloquesDe,
  esEnlaceValido,
  pideConfirmacion,
  sinControlesDeDireccion,
  textoPlanoLinea,
  type Linea,
} from "./formato";
import { rangosDe } from "./resaltar";

export interface Resaltado {
  readonly palabras: readonly string[];
  readonly actual: boolean;
}

/** A plain text with its search matches marked. */
export function ConMarcas({ texto, resaltado }: { texto: string; resaltado: Resaltado | null }) {
  const rangos = resaltado ? rangosDe(texto, resaltado.palabras) : [];
  if (rangos.length === 0) return <>{texto}</>;
  const partes: ReactNode[] = [];
  let desde = 0;
  for (const [a, b] of rangos) {
    if (a > desde) partes.push(texto.slice(desde, a));
    partes.push(
      <mark key={a} className={resaltado?.actual ? "hilo-marca hilo-marca-actual" : "hilo-marca"}>
        {texto.slice(a, b)}
      </mark>,
    );
    desde = b;
  }
  if (desde < texto.length) partes.push(texto.slice(desde));
  return <>{partes}</>;
}

/**
 * Opens a link: `visible` is the text it shows when that is not the address itself; `dudoso` says that something
 * around it (a direction control) can make it read as another address, so the owner is asked first.
 */
export type Abrir = (href: string, visible: string | null, crudo: string, dudoso?: boolean) => void;

function Piezas({ linea, resaltado, abrir }: { linea: readonly Linea[]; resaltado: Resaltado | null; abrir: Abrir }) {
  return (
    <>
      {linea.map((p, i) => {
        switch (p.t) {
          // Every piece of the customer's text and every link is isolated from the direction of the text around it,
          // so that a direction control in one piece cannot turn another around (an address read backwards).
          case "texto":
            return (
              <bdi key={i}>
                <ConMarcas texto={p.v} resaltado={resaltado} />
              </bdi>
            );
          case "codigo":
            return (
              <code key={i} className="hilo-codigo">
                <ConMarcas texto={p.v} resaltado={resaltado} />
              </code>
            );
          case "negrita":
            return (
              <strong key={i}>
                <Piezas linea={p.hijos} resaltado={resaltado} abrir={abrir} />
              </strong>
            );
          case "cursiva":
            return (
              <em key={i}>
                <Piezas linea={p.hijos} resaltado={resaltado} abrir={abrir} />
              </em>
            );
          case "tachado":
            return (
              <s key={i}>
                <Piezas linea={p.hijos} resaltado={resaltado} abrir={abrir} />
              </s>
            );
          case "enlace":
            return (
              <bdi key={i}>
                <a
                  href={p.href}
                  className="hilo-enlace"
                  rel="noreferrer noopener"
                  // A bare address always reads left to right, whatever surrounds it.
                  dir={p.conTexto ? undefined : "ltr"}
                  onClick={(e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    abrir(p.href, p.conTexto ? textoPlanoLinea(p.hijos) : null, p.crudo, p.dudoso);
                  }}
                >
                  <Piezas linea={p.hijos} resaltado={resaltado} abrir={abrir} />
                </a>
              </bdi>
            );
        }
      })}
    </>
  );
}

/** Opens an address after checking it again; a refused or failed opening shows nothing. */
export type AbrirEnlace = (url: string) => void;

export function useAbrirConConfirmacion(abrirEnlace: AbrirEnlace) {
  const { t } = useTranslation();
  const [pregunta, setPregunta] = useState<{ href: string; visible: string } | null>(null);
  const abrir: Abrir = (href, visible, crudo, dudoso = false) => {
    if (dudoso || (visible !== null && pideConfirmacion(visible, href, crudo))) {
      setPregunta({ href, visible: sinControlesDeDireccion(visible ?? crudo) });
    } else if (esEnlaceValido(href)) abrirEnlace(href);
  };
  const dialogo = pregunta && (
    <Dialogo titulo={t("inbox.enlace.titulo")} alCerrar={() => setPregunta(null)} className="hilo-enlace-dialogo">
      <p>{t("inbox.enlace.dice", { texto: pregunta.visible })}</p>
      <p>
        {t("inbox.enlace.llevaA")} <strong dir="ltr">{new URL(pregunta.href).host}</strong>
      </p>
      <p className="hilo-enlace-completo" dir="ltr">
        {pregunta.href}
      </p>
      <div className="dialogo-botones">
        <button
          type="button"
          onClick={() => {
            setPregunta(null);
            // Checked again at the moment it leaves: the dialog showed what would open.
            if (esEnlaceValido(pregunta.href)) abrirEnlace(pregunta.href);
          }}
        >
          {t("inbox.enlace.abrir")}
        </button>
        <button type="button" className="primario" data-foco-inicial onClick={() => setPregunta(null)}>
          {t("inbox.enlace.cancelar")}
        </button>
      </div>
    </Dialogo>
  );
  return { abrir, dialogo };
}

export function TextoFormateado({
  texto,
  resaltado,
  abrir,
}: {
  texto: string;
  resaltado: Resaltado | null;
  abrir: Abrir;
}) {
  // Read again only when the text changes, not on each redraw of the bubble (a search's highlight, a status).
  const bloques = useMemo(() => bloquesDe(texto), [texto]);
  return (
    <div className="hilo-texto">
      {bloques.map((b, i) => {
        const anterior = bloques[i - 1];
        const salto =
          anterior &&
          (anterior.t === "parrafo" || anterior.t === "titulo") &&
          (b.t === "parrafo" || b.t === "titulo") ? (
            <br />
          ) : null;
        switch (b.t) {
          case "codigo":
            return (
              <pre key={i} className="hilo-bloque-codigo">
                <ConMarcas texto={b.v} resaltado={resaltado} />
              </pre>
            );
          case "titulo":
            return (
              <Fragment key={i}>
                {salto}
                <p className="hilo-titulo">
                  <Piezas linea={b.hijos} resaltado={resaltado} abrir={abrir} />
                </p>
              </Fragment>
            );
          case "parrafo":
            return (
              <Fragment key={i}>
                {salto}
                <p className="hilo-parrafo">
                  {b.lineas.map((l, k) => (
                    <Fragment key={k}>
                      {k > 0 && <br />}
                      <Piezas linea={l} resaltado={resaltado} abrir={abrir} />
                    </Fragment>
                  ))}
                </p>
              </Fragment>
            );
          case "lista": {
            const items = b.items.map((l, k) => (
              <li key={k}>
                <Piezas linea={l} resaltado={resaltado} abrir={abrir} />
              </li>
            ));
            return b.ordenada ? (
              <ol key={i} start={b.inicio} className="hilo-lista">
                {items}
              </ol>
            ) : (
              <ul key={i} className="hilo-lista">
                {items}
              </ul>
            );
          }
        }
      })}
    </div>
  );
}
