// Choosing where the selected messages go: a search over the agent's other WhatsApp conversations, at most 20 of
// them, and the forward itself. While it runs nothing closes the dialog, so the owner sees how it ended.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Candidato, PeticionReenvio, Tally } from "../../datos/reenvio";
import { Dialogo } from "../../marco/Dialogo";
import { inicialDe } from "../cabecera/nombres";
import { ESPERA_BUSQUEDA_MS, TOPE_DESTINOS, nombreDestino } from "./textos";

import "./reenvio.css";

export interface PuertoDestinos {
  readonly buscar: (agenteId: string, conversacionOrigenId: string, texto: string) => Promise<Candidato[]>;
  readonly reenviar: (p: PeticionReenvio) => Promise<Tally>;
}

export interface PropsDialogoReenvio {
  readonly puerto: PuertoDestinos;
  readonly agenteId: string;
  readonly conversacionOrigenId: string;
  readonly mensajeIds: readonly string[];
  readonly alCerrar: () => void;
  readonly alTerminar: (r: Tally) => void;
  readonly registrarFallo: (fallo: unknown) => void;
}

type Carga =
  | { readonly fase: "cargando" }
  | { readonly fase: "lista"; readonly destinos: readonly Candidato[] }
  | { readonly fase: "error" };

export function DialogoReenvio(p: PropsDialogoReenvio) {
  const { t } = useTranslation();
  const { puerto, agenteId, conversacionOrigenId, registrarFallo } = p;
  const [texto, setTexto] = useState("");
  const [carga, setCarga] = useState<Carga>({ fase: "cargando" });
  const [elegidos, setElegidos] = useState<ReadonlySet<string>>(new Set());
  const [limite, setLimite] = useState(false);
  const [corriendo, setCorriendo] = useState(false);
  const [fallo, setFallo] = useState(false);

  // An empty search runs at once; a typed one after a pause in typing. An answer to an older search is dropped.
  useEffect(() => {
    let vigente = true;
    const buscar = () => {
      setCarga({ fase: "cargando" });
      puerto.buscar(agenteId, conversacionOrigenId, texto).then(
        (destinos) => vigente && setCarga({ fase: "lista", destinos }),
        (error: unknown) => {
          registrarFallo(error);
          if (vigente) setCarga({ fase: "error" });
        },
      );
    };
    if (texto.trim() === "") {
      buscar();
      return () => {
        vigente = false;
      };
    }
    const reloj = setTimeout(buscar, ESPERA_BUSQUEDA_MS);
    return () => {
      vigente = false;
      clearTimeout(reloj);
    };
  }, [puerto, agenteId, conversacionOrigenId, texto, registrarFallo]);

  const alternar = (id: string) => {
    if (elegidos.has(id)) {
      const otros = new Set(elegidos);
      otros.delete(id);
      setElegidos(otros);
      setLimite(false);
    } else if (elegidos.size >= TOPE_DESTINOS) {
      setLimite(true);
    } else {
      setElegidos(new Set(elegidos).add(id));
    }
  };

  const confirmar = async () => {
    setCorriendo(true);
    setFallo(false);
    try {
      const resultado = await puerto.reenviar({
        agenteId,
        conversacionOrigenId,
        mensajeIds: [...p.mensajeIds],
        destinoIds: [...elegidos],
      });
      p.alTerminar(resultado);
    } catch (error) {
      registrarFallo(error);
      setFallo(true);
      setCorriendo(false);
    }
  };

  return (
    <Dialogo
      titulo={t("inbox.reenvio.titulo", { n: p.mensajeIds.length })}
      ocupado={corriendo}
      alCerrar={p.alCerrar}
      className="reenvio-dialogo"
    >
      <button
        type="button"
        className="reenvio-cerrar"
        aria-label={t("comun.cerrar")}
        title={t("comun.cerrar")}
        disabled={corriendo}
        onClick={p.alCerrar}
      >
        ×
      </button>
      <label className="reenvio-busqueda">
        <span>{t("inbox.reenvio.destino")}</span>
        <input
          type="search"
          data-foco-inicial=""
          placeholder={t("inbox.reenvio.buscar")}
          value={texto}
          onChange={(e) => setTexto(e.target.value)}
        />
      </label>
      <div className="reenvio-destinos" aria-busy={carga.fase === "cargando"}>
        {carga.fase === "cargando" ? (
          <p className="reenvio-nota">{t("inbox.reenvio.cargando")}</p>
        ) : carga.fase === "error" ? (
          <p className="dialogo-error" role="alert">
            {t("inbox.reenvio.errorCargar")}
          </p>
        ) : carga.destinos.length === 0 ? (
          <p className="reenvio-nota">{t("inbox.reenvio.vacio")}</p>
        ) : (
          <ul>
            {carga.destinos.map((d) => {
              const nombre = nombreDestino(d) ?? t("inbox.reenvio.sinNombre");
              return (
                <li key={d.id}>
                  <label className="reenvio-destino">
                    <input
                      type="checkbox"
                      aria-label={t("inbox.reenvio.seleccionarDestino", { nombre })}
                      checked={elegidos.has(d.id)}
                      disabled={corriendo}
                      onChange={() => alternar(d.id)}
                    />
                    <span className="reenvio-avatar" aria-hidden="true">
                      {inicialDe(nombre)}
                    </span>
                    <span className="reenvio-nombre">{nombre}</span>
                    <span className="reenvio-canal">{t("inbox.reenvio.canal")}</span>
                  </label>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      {limite && (
        <p className="dialogo-error" role="alert">
          {t("inbox.reenvio.error.limite", { n: TOPE_DESTINOS })}
        </p>
      )}
      {fallo && (
        <p className="dialogo-error" role="alert">
          {t("inbox.reenvio.errorReenviar")}
        </p>
      )}
      <div className="dialogo-botones">
        <button type="button" disabled={corriendo} onClick={p.alCerrar}>
          {t("inbox.reenvio.cancelar")}
        </button>
        <button
          type="button"
          className="primario"
          disabled={corriendo || elegidos.size === 0}
          onClick={() => void confirmar()}
        >
          {corriendo ? t("inbox.reenvio.preparando") : t("inbox.reenvio.confirmar", { n: elegidos.size })}
        </button>
      </div>
    </Dialogo>
  );
}
