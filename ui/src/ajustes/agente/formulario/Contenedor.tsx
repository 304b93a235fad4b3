// The agent form's card: it reads the agent's settings, runs the form's and the persona blocks' actions (each
// followed by a fresh read and a change notice) and shows a safe error or a short confirmation.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { LecturaGeneral, PuertoGeneral } from "../../../datos/agentes";
import type { GuardarCambios } from "../../../marco/guardia";
import { FormularioAgente, type PestanaFormulario } from "./FormularioAgente";
import { FalloReintentar } from "../FalloReintentar";

export const CONFIRMACION_MS = 3_000;
export const CONFIRMACION_GUARDADO = "admin.confirmacion.guardado";

/** Runs an action; yields whether it succeeded. */
export type Correr = (accion: () => Promise<unknown>, confirmacion?: string) => Promise<boolean>;

export interface PropsContenedor {
  readonly agenteId: string;
  readonly seccion: PestanaFormulario;
  readonly puerto: PuertoGeneral;
  readonly onCambio: () => unknown;
  readonly avisarSucio: (sucio: boolean, guardar?: GuardarCambios) => void;
  readonly campoNombre: ReactNode;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

export function ContenedorFormulario(p: PropsContenedor) {
  const { t } = useTranslation();
  const { agenteId, puerto, onCambio } = p;
  const [lectura, setLectura] = useState<LecturaGeneral | null>(null);
  const [estado, setEstado] = useState<"cargando" | "listo" | "error">("cargando");
  const [error, setError] = useState(false);
  const [confirmacion, setConfirmacion] = useState<string | null>(null);
  const reloj = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const vivo = useRef(true);

  const leer = useCallback(async () => {
    const l = await puerto.leer(agenteId);
    if (vivo.current) setLectura(l);
  }, [puerto, agenteId]);

  const pedir = useCallback(() => {
    leer().then(
      () => vivo.current && setEstado("listo"),
      () => vivo.current && setEstado("error"),
    );
  }, [leer]);

  const primera = () => {
    setEstado("cargando");
    pedir();
  };

  useEffect(() => {
    vivo.current = true;
    pedir();
    return () => {
      vivo.current = false;
      clearTimeout(reloj.current);
    };
  }, [pedir]);

  const correr = useCallback<Correr>(
    async (accion, clave = "admin.confirmacion.listo") => {
      clearTimeout(reloj.current);
      setConfirmacion(null);
      let ok: boolean;
      try {
        await accion();
        ok = true;
      } catch {
        ok = false;
      }
      if (!vivo.current) return ok;
      if (ok) {
        setConfirmacion(clave);
        reloj.current = setTimeout(() => setConfirmacion(null), CONFIRMACION_MS);
      }
      let leido = true;
      try {
        await leer();
      } catch {
        leido = false;
      }
      if (vivo.current) setError(!ok || !leido);
      try {
        await onCambio();
      } catch {
        // The other views catch up on their next read.
      }
      return ok;
    },
    [leer, onCambio],
  );

  return (
    <section className="admin-general agente-tarjeta" aria-label={t("admin.agente.general.titulo")}>
      <h3>{t("admin.agente.general.titulo")}</h3>
      {error && (
        <p role="alert" className="agente-error">
          {t("comun.errorDetalleSeguro")}
        </p>
      )}
      {confirmacion !== null && confirmacion !== CONFIRMACION_GUARDADO && (
        <p role="status" className="agente-listo">
          {t(confirmacion)}
        </p>
      )}
      {estado === "cargando" && lectura === null && <p>{t("admin.agente.leyendo")}</p>}
      {estado === "error" && lectura === null && <FalloReintentar reintentar={primera} />}
      {lectura !== null && (
        <FormularioAgente
          agenteId={agenteId}
          lectura={lectura}
          pestana={p.seccion}
          puerto={puerto}
          correr={correr}
          guardadoOk={confirmacion === CONFIRMACION_GUARDADO}
          avisarSucio={p.avisarSucio}
          campoNombre={p.campoNombre}
          registrarFallo={p.registrarFallo}
        />
      )}
    </section>
  );
}
