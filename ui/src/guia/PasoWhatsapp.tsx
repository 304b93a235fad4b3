// The WhatsApp tile of the channels step: whether WhatsApp is linked, the window that links it, and the assignment
// of a freshly linked channel to the agent.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { conLimite, LIMITE_ESTADO_CANAL_MS } from "../marco/avance";
import type { ContextoPaso } from "./Guia";
import type { OperacionesVinculo } from "./puertoCanal";
import { leerPerfil, SIN_TROPIEZOS, tropezar, type Perfil, type Tropiezos } from "./vinculo";
import { TarjetaPerfil, VentanaWhatsapp } from "./VentanaWhatsapp";
import { useUltimo } from "./ultimo";

export const CIERRE_TRAS_VINCULAR_MS = 1_400;

/** What the tile needs of the channel's owner row. */
export interface DuenoCanalGuia {
  leer(): Promise<unknown>;
  vincular(agenteId: string): Promise<void>;
}

export interface PropsPasoWhatsapp {
  readonly contexto: ContextoPaso;
  readonly operaciones: OperacionesVinculo;
  readonly estadoTransporte: () => Promise<unknown>;
  readonly dueno: DuenoCanalGuia;
}

type Lectura = "vinculado" | "desvinculado" | "desconocido";

export function PasoWhatsapp({ contexto, operaciones, estadoTransporte, dueno }: PropsPasoWhatsapp) {
  const { t } = useTranslation();
  const [lectura, setLectura] = useState<Lectura | null>(null);
  const [tieneDueno, setTieneDueno] = useState(false);
  const [abierta, setAbierta] = useState(false);
  const [tropiezos, setTropiezos] = useState<Tropiezos>(SIN_TROPIEZOS);
  const [adopcionFallo, setAdopcionFallo] = useState(false);
  const [perfil, setPerfil] = useState<Perfil | null>(null);
  const numero = useRef(0);
  const ctx = useUltimo(contexto);

  const medir = useCallback(() => {
    const mio = ++numero.current;
    void Promise.all([conLimite(estadoTransporte(), LIMITE_ESTADO_CANAL_MS), dueno.leer().catch(() => null)]).then(
      ([estado, fila]) => {
        if (mio !== numero.current) return;
        const guardada = (estado as { sesionGuardada?: unknown } | null)?.sesionGuardada;
        setLectura(guardada === true ? "vinculado" : guardada === false ? "desvinculado" : "desconocido");
        setTieneDueno(fila !== null);
      },
    );
  }, [estadoTransporte, dueno]);

  useEffect(() => medir(), [medir]);

  const activo = lectura === "vinculado";
  useEffect(() => {
    if (!activo || abierta) return;
    let vivo = true;
    void operaciones
      .perfil()
      .then(leerPerfil, () => null)
      .then((p) => {
        if (vivo && p) setPerfil(p);
      });
    return () => {
      vivo = false;
    };
  }, [activo, abierta, operaciones]);

  const adoptar = useCallback(async (): Promise<boolean> => {
    try {
      const agente = await ctx.current.asegurarAgente();
      await dueno.vincular(agente.id);
      setAdopcionFallo(false);
      return true;
    } catch {
      setAdopcionFallo(true);
      return false;
    } finally {
      ctx.current.onCambio();
    }
  }, [dueno, ctx]);

  const cierre = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (cierre.current !== null && clearTimeout(cierre.current)), []);

  const alVincular = useCallback(() => {
    setTropiezos(SIN_TROPIEZOS);
    medir();
    void adoptar().then((ok) => {
      medir();
      if (!ok) return;
      cierre.current = setTimeout(() => {
        setAbierta(false);
        ctx.current.continuar(t("activacion.guia.guardado.whatsapp"));
      }, CIERRE_TRAS_VINCULAR_MS);
    });
  }, [adoptar, medir, ctx, t]);

  const insignia = lectura === "vinculado" ? "activo" : lectura === "desvinculado" ? "inactivo" : "no_se_sabe";
  const listo = lectura === "vinculado";

  return (
    <div className="guia-canales">
      <p className="guia-titulo-seccion">{t("activacion.canales.titulo")}</p>
      {lectura === null ? (
        <p className="guia-nota">{t("activacion.canales.leyendo")}</p>
      ) : (
        <div className="guia-baldosas">
          <button
            type="button"
            className="guia-baldosa"
            data-canal="whatsapp"
            data-estado={insignia}
            onClick={() => setAbierta(true)}
          >
            <span className="guia-logo guia-logo-whatsapp" aria-hidden="true" />
            <span>WhatsApp</span>
            <span className="guia-insignia" data-estado={insignia}>
              {t(`activacion.canales.insignia.${insignia}`)}
            </span>
          </button>
        </div>
      )}
      {activo && !abierta && <TarjetaPerfil perfil={perfil} />}
      {activo && !tieneDueno && <p className="guia-advertencia">{t("activacion.canales.advertencia.sinDueno")}</p>}
      {adopcionFallo && (
        <div className="guia-error" role="alert">
          <p>{t("activacion.canales.adopcionFallo")}</p>
          <button type="button" className="guia-boton" onClick={() => void adoptar().then((ok) => ok && medir())}>
            {t("activacion.whatsapp.volverAIntentar")}
          </button>
        </div>
      )}
      <p className="guia-nota">
        {listo
          ? t("activacion.canales.listo")
          : t(
              lectura === "desconocido"
                ? "activacion.canales.bloqueo.desconocido"
                : "activacion.canales.bloqueo.sinCanal",
            )}
      </p>
      {listo && (
        <button type="button" className="guia-boton guia-primario" onClick={() => contexto.continuar()}>
          {t("activacion.guia.canalesContinuar")}
        </button>
      )}
      {abierta && (
        <VentanaWhatsapp
          operaciones={operaciones}
          tropiezos={tropiezos}
          alTropezar={() => setTropiezos(tropezar)}
          alVincular={alVincular}
          cerrar={() => {
            setAbierta(false);
            medir();
          }}
        />
      )}
    </div>
  );
}
