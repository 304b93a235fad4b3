// The open conversation's header: who it is (the button that shows or hides the contact card), the rename
// control, and the actions the inbox puts beside them.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { Cabecera as Conversacion } from "../../datos/conversacionesAcciones";
import type { Ficha } from "../../datos/contactos";
import { IconoLapiz } from "../iconos";
import { inicialDe, nombreVisible, telefonoDe } from "./nombres";

import "./cabecera.css";

const TOPE_NOMBRE = 120;

export function CabeceraConversacion({
  conversacion,
  ficha,
  fichaAbierta,
  alternarFicha,
  renombrar,
  acciones,
  foto,
  alFallarFoto,
}: {
  readonly conversacion: Conversacion;
  readonly ficha: Ficha | null;
  readonly fichaAbierta: boolean;
  readonly alternarFicha: () => void;
  /** Saves a new name; false when it could not. */
  readonly renombrar: (nombre: string) => Promise<boolean>;
  readonly acciones?: ReactNode;
  /** The customer's WhatsApp profile picture, and what to do when it fails to load. */
  readonly foto?: string | null;
  readonly alFallarFoto?: () => void;
}) {
  const { t } = useTranslation();
  const telefono = telefonoDe(conversacion.telefono, conversacion.jid);
  const titulo =
    nombreVisible(conversacion.nombre, conversacion.jid, conversacion.telefono) ?? t("inbox.ficha.sinNombre");
  const observacion = (ficha?.observacion ?? "").trim();
  const whatsapp = conversacion.canal === "whatsapp";
  return (
    <header className="conv-cabecera" data-cabecera="">
      <button
        type="button"
        className="conv-identidad"
        aria-pressed={fichaAbierta}
        onClick={alternarFicha}
        title={whatsapp ? t("inbox.cm.afuera.ventana24h") : undefined}
      >
        <span className="conv-avatar" data-canal={whatsapp ? "whatsapp" : conversacion.canal}>
          {foto && whatsapp ? <img src={foto} alt="" onError={alFallarFoto} /> : inicialDe(titulo)}
          {observacion !== "" && <span className="conv-punto" title={t("inbox.ficha.tieneObservacion")} />}
        </span>
        <span className="conv-nombres">
          <span className="conv-titulo">{titulo}</span>
          {telefono && telefono !== titulo && <span className="conv-telefono">{telefono}</span>}
        </span>
      </button>
      {ficha && <Renombrar actual={ficha.nombre ?? ""} renombrar={renombrar} />}
      <div className="conv-acciones">{acciones}</div>
    </header>
  );
}

function Renombrar({
  actual,
  renombrar,
}: {
  readonly actual: string;
  readonly renombrar: (n: string) => Promise<boolean>;
}) {
  const { t } = useTranslation();
  const [editando, setEditando] = useState(false);
  const [valor, setValor] = useState(actual);
  const [guardando, setGuardando] = useState(false);
  const [fallo, setFallo] = useState(false);
  const campo = useRef<HTMLInputElement>(null);
  const cancelado = useRef(false);

  useEffect(() => {
    if (editando) campo.current?.focus();
  }, [editando]);

  const cerrar = () => {
    setEditando(false);
    setFallo(false);
  };
  const guardar = async () => {
    if (cancelado.current || guardando) return;
    const limpio = valor.trim();
    if (limpio === "" || limpio === actual.trim()) return cerrar();
    setGuardando(true);
    setFallo(false);
    const ok = await renombrar(limpio);
    setGuardando(false);
    if (ok) cerrar();
    else setFallo(true);
  };

  if (!editando) {
    return (
      <button
        type="button"
        className="conv-lapiz"
        aria-label={t("inbox.ficha.editarNombre")}
        title={t("inbox.ficha.editarNombre")}
        onClick={() => {
          cancelado.current = false;
          setValor(actual);
          setEditando(true);
        }}
      >
        <IconoLapiz />
      </button>
    );
  }
  return (
    <span className="conv-renombrar">
      <input
        ref={campo}
        maxLength={TOPE_NOMBRE}
        aria-label={t("inbox.ficha.nombreCampo")}
        value={valor}
        disabled={guardando}
        onChange={(e) => setValor(e.target.value)}
        onBlur={() => void guardar()}
        onKeyDown={(e) => {
          if (e.key === "Enter") void guardar();
          if (e.key === "Escape") {
            cancelado.current = true;
            cerrar();
          }
        }}
      />
      {guardando && <span className="girador" aria-hidden="true" />}
      {fallo && <span className="conv-fallo">{t("inbox.ficha.noSeGuardo")}</span>}
    </span>
  );
}
