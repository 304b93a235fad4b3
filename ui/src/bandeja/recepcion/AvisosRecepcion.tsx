// The notices above the conversation list: the WhatsApp channel is not receiving (only once the outage is long, or
// at once with a dead credential), the owner wrote to the agent's own number, and messages only come in while the
// application is open.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { estadoTransporte, relojCaida, type EstadoTransporte, type RelojCaida } from "../../datos/relojCaida";
import { repetirVisible } from "../../datos/visible";
import type { Almacen } from "../../theme/tema";

import "./recepcion.css";

export const CLAVE_APP_ABIERTA = "tirsa-dulvo-inbox-app-abierta-v1";
export const LECTURA_RECEPCION_MS = 5_000;

export interface PuertoRecepcion {
  /** The answer of the transport state command. */
  readonly leer: () => Promise<unknown>;
  /** Asks the channel to reconnect; {ok} when it did. */
  readonly recuperar: () => Promise<unknown>;
  readonly irAVincular?: () => void;
}

interface Vista {
  readonly estado: EstadoTransporte | null;
  readonly larga: boolean;
}

const mismaVista = (a: Vista, b: Vista) => JSON.stringify(a) === JSON.stringify(b);

export function AvisosRecepcion({
  puerto,
  almacen,
  reloj = relojCaida,
}: {
  readonly puerto: PuertoRecepcion;
  readonly almacen: Almacen;
  readonly reloj?: RelojCaida;
}) {
  const { t } = useTranslation();
  const [vista, setVista] = useState<Vista>({ estado: null, larga: false });
  const [descartados, setDescartados] = useState(0);
  const [appVista, setAppVista] = useState(() => almacen.leer(CLAVE_APP_ABIERTA) !== null);
  const [conectando, setConectando] = useState(false);
  const [falloRecuperar, setFalloRecuperar] = useState(false);
  const vivo = useRef(true);

  const leer = useCallback(
    () =>
      puerto.leer().then(
        (r) => {
          const estado = estadoTransporte(r);
          reloj.registrar(estado);
          const nueva = { estado, larga: reloj.larga() };
          if (vivo.current) setVista((v) => (mismaVista(v, nueva) ? v : nueva));
        },
        () => {
          if (vivo.current) setVista((v) => (v.estado === null ? v : { estado: null, larga: false }));
        },
      ),
    [puerto, reloj],
  );

  useEffect(() => {
    vivo.current = true;
    const parar = repetirVisible(leer, LECTURA_RECEPCION_MS, { ahora: true });
    return () => {
      vivo.current = false;
      parar();
    };
  }, [leer]);

  const e = vista.estado;
  const propios = e !== null && e.mensajesPropios > descartados;
  const noRecibe = e?.sesionGuardada === true && (e.recibiendo === false || e.vinculado === false);
  const muerta = e?.credencialMuerta === true;
  const alerta = muerta || (noRecibe && vista.larga);
  const appAbierta = e?.sesionGuardada === true && !appVista && !propios && !alerta;

  const recuperar = async () => {
    setConectando(true);
    let ok: boolean;
    try {
      const r = await puerto.recuperar();
      ok = typeof r === "object" && r !== null && (r as { ok?: unknown }).ok === true;
    } catch {
      ok = false;
    }
    if (!vivo.current) return;
    setFalloRecuperar(!ok);
    setConectando(false);
    void leer();
  };

  if (!propios && !alerta && !appAbierta) return null;
  return (
    <div className="avisos-recepcion" data-avisos-recepcion="">
      {alerta && (
        <div className="aviso-recepcion" data-clase="alerta" role="alert">
          <strong>{t(muerta ? "inbox.recepcion.muertaTitulo" : "inbox.recepcion.caidaTitulo")}</strong>
          {muerta ? (
            <>
              <p>{t("inbox.recepcion.muertaTexto")}</p>
              {puerto.irAVincular ? (
                <button type="button" className="primario" onClick={puerto.irAVincular}>
                  {t("inbox.recepcion.escanear")}
                </button>
              ) : (
                <p>{t("inbox.recepcion.muertaPasos")}</p>
              )}
            </>
          ) : (
            <>
              <p>{t(falloRecuperar ? "inbox.recepcion.noRecuperada" : "inbox.recepcion.caidaTexto")}</p>
              <button type="button" className="primario" disabled={conectando} onClick={() => void recuperar()}>
                {t(conectando ? "inbox.recepcion.conectando" : "inbox.recepcion.reconectar")}
              </button>
            </>
          )}
        </div>
      )}
      {propios && e && (
        <div className="aviso-recepcion" data-clase="info" role="status">
          <strong>{t("inbox.recepcion.propiosTitulo")}</strong>
          <p>{t("inbox.recepcion.propiosTexto")}</p>
          <button type="button" onClick={() => setDescartados(e.mensajesPropios)}>
            {t("inbox.recepcion.cerrarAviso")}
          </button>
        </div>
      )}
      {appAbierta && (
        <div className="aviso-recepcion" data-clase="info" role="status">
          <strong>{t("inbox.recepcion.appTitulo")}</strong>
          <p>{t("inbox.recepcion.appTexto")}</p>
          <button
            type="button"
            onClick={() => {
              almacen.escribir(CLAVE_APP_ABIERTA, String(Date.now()));
              setAppVista(true);
            }}
          >
            {t("inbox.recepcion.entendido")}
          </button>
        </div>
      )}
    </div>
  );
}
