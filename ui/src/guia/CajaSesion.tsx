// The sign-in box of one engine: opens the vendor's sign-in, follows it, and takes the code the page gives when the
// engine asks for one.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { NOMBRE_MOTOR, type EstadoLogin, type Motor } from "./motorIa";
import type { PuertoCli } from "./puertoCli";
import { CONFIRMANDO_MS } from "./Instalador";
import { useUltimo } from "./ultimo";

export const PERIODO_LOGIN_MS = 800;

type Fase = "reposo" | "abriendo" | "esperando" | "confirmando";

export interface PropsCajaSesion {
  readonly motor: Motor;
  readonly puerto: PuertoCli;
  readonly abrirEnlace: (url: string) => void;
  /** The card's check, once the sign-in has ended. */
  readonly alTerminar: () => void;
}

export function CajaSesion({ motor, puerto, abrirEnlace, alTerminar }: PropsCajaSesion) {
  const { t } = useTranslation();
  const nombre = NOMBRE_MOTOR[motor];
  const [fase, setFase] = useState<Fase>("reposo");
  const [login, setLogin] = useState<EstadoLogin | null>(null);
  const [codigo, setCodigo] = useState("");
  const [noAbrio, setNoAbrio] = useState(false);
  const [envioFallido, setEnvioFallido] = useState(false);
  const terminar = useUltimo(alTerminar);

  useEffect(() => {
    let vivo = true;
    puerto.loginEstado().then(
      (l) => {
        if (vivo && l.activo && l.cli === motor) {
          setLogin(l);
          setFase("esperando");
        }
      },
      () => undefined,
    );
    return () => {
      vivo = false;
    };
  }, [puerto, motor]);

  useEffect(() => {
    if (fase !== "esperando") return;
    let vivo = true;
    let reloj: ReturnType<typeof setTimeout> | null = null;
    const sondear = (): void => {
      void puerto
        .loginEstado()
        .catch(() => null)
        .then((l) => {
          if (!vivo) return;
          if (l && l.activo && l.cli !== motor) {
            // Another engine's sign-in is not this box's business.
          } else if (l && !l.activo) {
            setFase("confirmando");
            setCodigo("");
            terminar.current();
            return;
          } else if (l) {
            setLogin(l);
          }
          reloj = setTimeout(sondear, PERIODO_LOGIN_MS);
        });
    };
    reloj = setTimeout(sondear, PERIODO_LOGIN_MS);
    return () => {
      vivo = false;
      if (reloj !== null) clearTimeout(reloj);
    };
  }, [fase, puerto, motor, terminar]);

  useEffect(() => {
    if (fase !== "confirmando") return;
    const reloj = setTimeout(() => setFase("reposo"), CONFIRMANDO_MS);
    return () => clearTimeout(reloj);
  }, [fase]);

  const conectar = (): void => {
    setNoAbrio(false);
    setFase("abriendo");
    void puerto.conectar(motor).then(
      () => setFase("esperando"),
      () => {
        setFase("reposo");
        setNoAbrio(true);
      },
    );
  };

  const enviar = (): void => {
    const limpio = codigo.replace(/\s+/g, "");
    if (limpio === "") return;
    setEnvioFallido(false);
    puerto.loginCodigo(limpio).catch(() => setEnvioFallido(true));
  };

  const cancelar = (): void => {
    setFase("reposo");
    setLogin(null);
    setCodigo("");
    puerto.loginCancelar().catch(() => undefined);
  };

  if (fase === "reposo" || fase === "abriendo") {
    return (
      <div className="guia-sesion" data-sesion={fase}>
        {noAbrio && <p className="guia-error">{t("ia.conectar.noAbrio", { motor: nombre })}</p>}
        <button type="button" className="guia-boton guia-primario" disabled={fase === "abriendo"} onClick={conectar}>
          {fase === "abriendo" ? t("ia.conectar.abriendo") : t("activacion.motor.conectar")}
        </button>
      </div>
    );
  }
  if (fase === "confirmando") {
    return (
      <div className="guia-sesion" data-sesion={fase}>
        <p role="status">{t("activacion.motor.probando", { motor: nombre })}</p>
      </div>
    );
  }
  const pideCodigo = login?.pideCodigo === true;
  return (
    <div className="guia-sesion" data-sesion={fase}>
      <p>{t(pideCodigo ? "ia.conectar.instruccionCodigo" : "ia.conectar.esperando", { motor: nombre })}</p>
      {login?.url ? (
        <button type="button" className="guia-enlace" onClick={() => abrirEnlace(login.url)}>
          {t("ia.conectar.reabrir")}
        </button>
      ) : null}
      {pideCodigo && (
        <form
          className="guia-fila"
          onSubmit={(e) => {
            e.preventDefault();
            enviar();
          }}
        >
          <input
            aria-label={t("ia.conectar.codigoEtiqueta")}
            placeholder={t("ia.conectar.codigoEjemplo")}
            value={codigo}
            onChange={(e) => setCodigo(e.target.value)}
          />
          <button type="submit" className="guia-boton guia-primario">
            {t("ia.conectar.confirmarCodigo")}
          </button>
        </form>
      )}
      {(login?.codigoRechazado === true || envioFallido) && (
        <p className="guia-error" role="alert">
          {t("ia.conectar.codigoRechazado")}
        </p>
      )}
      <button type="button" className="guia-boton" onClick={cancelar}>
        {t("comun.cancelar")}
      </button>
    </div>
  );
}
