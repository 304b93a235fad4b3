// The agent's name field. A rename is written when the field loses the focus; only the latest rename's answer
// is applied, and never over what the owner typed since.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

export interface PropsCampoNombre {
  readonly agenteId: string;
  readonly agenteNombre: string;
  readonly renombrar: (agenteId: string, nombre: string) => Promise<boolean>;
  readonly onCambio: () => void;
  readonly cargar: () => Promise<unknown>;
}

export function CampoNombre({ agenteId, agenteNombre, renombrar, onCambio, cargar }: PropsCampoNombre) {
  const { t } = useTranslation();
  const [texto, setTexto] = useState(agenteNombre);
  const [repuesto, setRepuesto] = useState<string | null>(null);
  // Every keystroke is a new edit; a rename remembers the edit it started from.
  const ediciones = useRef(0);
  const sincronizada = useRef(0);
  const operacion = useRef(0);
  const guardando = useRef<string | null>(null);
  const vivo = useRef(true);
  const agente = useRef(agenteId);

  useEffect(() => {
    vivo.current = true;
    return () => {
      vivo.current = false;
    };
  }, []);

  useEffect(() => {
    if (agente.current !== agenteId) {
      agente.current = agenteId;
      operacion.current++;
      guardando.current = null;
      sincronizada.current = ediciones.current;
      setTexto(agenteNombre);
      setRepuesto(null);
      return;
    }
    if (guardando.current === null && ediciones.current === sincronizada.current) setTexto(agenteNombre);
  }, [agenteId, agenteNombre]);

  function salir() {
    const guardado = guardando.current ?? agenteNombre;
    const limpio = texto.trim();
    if (limpio === "") {
      setTexto(guardado);
      setRepuesto(guardado);
      sincronizada.current = ediciones.current;
      return;
    }
    if (limpio === guardado) {
      setTexto(limpio);
      return;
    }
    const mia = ++operacion.current;
    const edicion = ediciones.current;
    const id = agenteId;
    guardando.current = limpio;
    setTexto(limpio);
    const vigente = () => vivo.current && mia === operacion.current && agente.current === id;
    renombrar(id, limpio).then(
      (cambio) => {
        if (!vigente()) return;
        guardando.current = null;
        if (!cambio) {
          if (ediciones.current === edicion) setTexto(agenteNombre);
          return;
        }
        if (ediciones.current === edicion) sincronizada.current = edicion;
        onCambio();
        void cargar();
      },
      () => {
        if (!vigente()) return;
        guardando.current = null;
        if (ediciones.current === edicion) setTexto(agenteNombre);
      },
    );
  }

  return (
    <div className="agente-campo">
      <label htmlFor="agente-config-nombre">{t("admin.agente.general.nombreEtiqueta")}</label>
      <input
        id="agente-config-nombre"
        value={texto}
        onChange={(e) => {
          ediciones.current++;
          setRepuesto(null);
          setTexto(e.target.value);
        }}
        onBlur={salir}
      />
      {repuesto !== null && (
        <p className="agente-nota" role="status">
          {t("admin.agente.nombreRepuesto", { nombre: repuesto })}
        </p>
      )}
    </div>
  );
}
