// The "tirsa" section: whether this computer is connected to the owner's cloud account, with the ways to connect,
// check again and disconnect.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { comprobarNube, type EstadoNube, type PuertoCuentaNube } from "./cuentaNube";

export interface PropsSeccionTirsa {
  readonly puerto: PuertoCuentaNube;
  /** Closes the window and opens the activation guide's account step, asking for a renewal. */
  readonly irACuenta?: () => void;
}

export function SeccionTirsa({ puerto, irACuenta }: PropsSeccionTirsa) {
  const { t } = useTranslation();
  const [estado, setEstado] = useState<EstadoNube>("comprobando");
  const [correo, setCorreo] = useState<string | null>(null);
  const [confirmando, setConfirmando] = useState(false);
  const [desconectando, setDesconectando] = useState(false);
  const [errorDesconectar, setErrorDesconectar] = useState(false);
  const turno = useRef(0);

  const medir = useCallback(() => {
    const mio = ++turno.current;
    void comprobarNube(puerto).then((r) => {
      if (mio !== turno.current) return;
      setEstado(r.estado);
      setCorreo(r.correo);
    });
  }, [puerto]);

  useEffect(() => {
    medir();
    const turnos = turno;
    return () => {
      turnos.current++;
    };
  }, [medir]);

  function comprobar() {
    setEstado("comprobando");
    medir();
  }

  async function desconectar() {
    setConfirmando(false);
    setDesconectando(true);
    setErrorDesconectar(false);
    try {
      await puerto.cerrarSesion?.();
    } catch {
      // Signing out at the server is a courtesy; the local session goes either way.
    }
    try {
      await puerto.borrarSesion();
    } catch {
      setErrorDesconectar(true);
    }
    setDesconectando(false);
    comprobar();
  }

  const conectar = estado === "sin_conectar" || estado === "fallo" || estado === "vencida";
  return (
    <section className="tirsa" data-estado={estado}>
      <p>
        <span className={`config-tirsa-luz config-tirsa-luz-${estado}`} aria-hidden="true" />
        <strong>{t(`config.tirsa.estado.${estado}`)}</strong>
      </p>
      <p>
        {estado === "conectado" && correo
          ? t("config.tirsa.comoCuenta", { correo })
          : t(`config.tirsa.detalle.${estado}`)}
      </p>
      {errorDesconectar && <p role="alert">{t("config.tirsa.errorDesconectar")}</p>}
      <div className="dialogo-botones">
        {conectar && irACuenta && (
          <button type="button" className="primario" onClick={irACuenta}>
            {t(estado === "vencida" ? "config.tirsa.renovar" : "config.tirsa.conectar")}
          </button>
        )}
        {estado !== "sin_conectar" && (
          <button
            type="button"
            className={estado === "sin_internet" ? "primario" : undefined}
            disabled={estado === "comprobando" || desconectando}
            onClick={comprobar}
          >
            {t("config.tirsa.volverAComprobar")}
          </button>
        )}
        {estado === "conectado" && !confirmando && (
          <button type="button" disabled={desconectando} onClick={() => setConfirmando(true)}>
            {t("config.tirsa.desconectar")}
          </button>
        )}
      </div>
      {confirmando && (
        <div role="group">
          <p>{t("config.tirsa.seguro")}</p>
          <button type="button" onClick={() => setConfirmando(false)}>
            {t("config.tirsa.cancelar")}
          </button>
          <button type="button" className="peligro" onClick={() => void desconectar()}>
            {t("config.tirsa.desconectarConfirmar")}
          </button>
        </div>
      )}
      <p className="marco-nota">{t(estado === "conectado" ? "config.tirsa.alDesconectar" : "config.tirsa.queGano")}</p>
    </section>
  );
}
