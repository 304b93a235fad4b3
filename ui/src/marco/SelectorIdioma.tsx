// The language selector: a flag button that opens the list of the six languages.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { esCodigoIdioma, IDIOMAS, type CodigoIdioma } from "../i18n/idiomas";
import { Bandera } from "./banderas";

export function SelectorIdioma({ alElegir }: { alElegir: (idioma: CodigoIdioma) => void }) {
  const { t, i18n } = useTranslation();
  const [abierto, setAbierto] = useState(false);
  const caja = useRef<HTMLDivElement>(null);
  const actual: CodigoIdioma = esCodigoIdioma(i18n.language) ? i18n.language : "es";
  const nombre = IDIOMAS.find((i) => i.codigo === actual)?.nombre ?? actual;

  useEffect(() => {
    if (!abierto) return;
    const fuera = (e: MouseEvent): void => {
      if (!(e.target instanceof Node) || !caja.current?.contains(e.target)) setAbierto(false);
    };
    const tecla = (e: KeyboardEvent): void => {
      if (e.key === "Escape") setAbierto(false);
    };
    document.addEventListener("mousedown", fuera);
    document.addEventListener("keydown", tecla);
    return () => {
      document.removeEventListener("mousedown", fuera);
      document.removeEventListener("keydown", tecla);
    };
  }, [abierto]);

  return (
    <div className="marco-idioma" ref={caja}>
      <button
        type="button"
        className="marco-boton-icono"
        aria-label={t("idioma.etiqueta", { idioma: nombre })}
        title={t("idioma.etiqueta", { idioma: nombre })}
        aria-haspopup="listbox"
        aria-expanded={abierto}
        onClick={() => setAbierto((a) => !a)}
      >
        <Bandera idioma={actual} />
      </button>
      {abierto && (
        <ul className="marco-idioma-lista" role="listbox" aria-label={t("idioma.etiqueta", { idioma: nombre })}>
          {IDIOMAS.map((i) => (
            <li
              key={i.codigo}
              role="option"
              aria-selected={i.codigo === actual}
              lang={i.documento}
              tabIndex={0}
              onClick={() => {
                alElegir(i.codigo);
                setAbierto(false);
              }}
              onKeyDown={(e) => {
                if (e.key !== "Enter" && e.key !== " ") return;
                e.preventDefault();
                alElegir(i.codigo);
                setAbierto(false);
              }}
            >
              <Bandera idioma={i.codigo} />
              <span>{i.nombre}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
