// The drafts store of the inbox, made once per port, and the hook that one composer uses for its conversation.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";

import type { Escuchar } from "../../datos/nucleo";

import {
  crearAlmacenBorradores,
  claveBorrador,
  type AlmacenBorradores,
  type Origen,
  type PuertoBorradores,
} from "./almacen";

import "./borradores.css";

const ContextoBorradores = createContext<AlmacenBorradores | null>(null);

/** Heard after the window's close button hid the window: the program goes on in the tray. */
export const EVENTO_CIERRE = "dulvo://cierre-pedido";

/** The window the inbox lives in, inside the application shell. */
export interface VentanaBorradores {
  readonly escuchar: Escuchar;
  /** Brings the hidden window back. */
  readonly mostrar: () => Promise<unknown>;
}

const almacenes = new WeakMap<PuertoBorradores, AlmacenBorradores>();

function almacenDe(puerto: PuertoBorradores): AlmacenBorradores {
  let a = almacenes.get(puerto);
  if (!a) {
    a = crearAlmacenBorradores(puerto);
    almacenes.set(puerto, a);
  }
  return a;
}

export function ProveedorBorradores({
  puerto,
  ventana,
  children,
}: {
  readonly puerto: PuertoBorradores;
  readonly ventana?: VentanaBorradores | null;
  readonly children?: ReactNode;
}) {
  const { t } = useTranslation();
  const almacen = almacenDe(puerto);
  const vista = useSyncExternalStore(almacen.suscribir, almacen.vista);
  const [reintentando, setReintentando] = useState(false);

  // Running writes belong to the port, not to this view: they finish on their own when it goes away.
  useEffect(() => almacen.cargar(), [almacen]);

  // Closing only hides the window, so the page and its writes live on; but a draft that could not be written must
  // not slip out of sight with it: the window comes back with the warning.
  useEffect(() => {
    if (!ventana) return;
    let vivo = true;
    let quitar: (() => void) | null = null;
    void ventana
      .escuchar(EVENTO_CIERRE, () => {
        almacen.esperarEscrituras().catch(() => {
          almacen.marcarError();
          ventana.mostrar().catch(() => undefined);
        });
      })
      .then((q) => {
        if (vivo) quitar = q;
        else q();
      });
    return () => {
      vivo = false;
      void almacen.asentar().finally(() => quitar?.());
    };
  }, [almacen, ventana]);

  return (
    <ContextoBorradores.Provider value={almacen}>
      {vista.listo && vista.error && (
        <div className="borradores-aviso" role="alert" data-borradores-error="">
          <span>{t("inbox.borradores.error")}</span>
          <button
            type="button"
            disabled={reintentando}
            onClick={() => {
              setReintentando(true);
              void almacen.reintentar().finally(() => setReintentando(false));
            }}
          >
            {t("comun.reintentar")}
          </button>
        </div>
      )}
      {children}
    </ContextoBorradores.Provider>
  );
}

const SIN_VISTA = () => null;
const SIN_SUSCRIPCION = () => () => undefined;

/** The non-empty draft of a conversation, for the list's preview; null without a provider. */
export function useBorradorDe(): ((conversacionId: string, origen: Origen) => string | null) | undefined {
  const almacen = useContext(ContextoBorradores);
  const vista = useSyncExternalStore(almacen?.suscribir ?? SIN_SUSCRIPCION, almacen?.vista ?? SIN_VISTA);
  return useMemo(() => {
    if (!vista) return undefined;
    return (conversacionId: string, origen: Origen) => {
      const contenido = vista.filas.get(claveBorrador(origen, conversacionId))?.contenido ?? "";
      return contenido.trim() === "" ? null : contenido;
    };
  }, [vista]);
}

export interface Borrador {
  readonly texto: string;
  readonly revision: number;
  readonly listo: boolean;
  readonly error: boolean;
  readonly cambiar: (texto: string) => void;
  readonly confirmar: (conversacionId: string, texto: string, revision: number) => void;
  readonly trasladar: (revision?: number) => () => void;
}

/** The draft of one conversation; without a provider it lives in the component only. */
export function useBorrador(origen: Origen, conversacionId: string | null): Borrador {
  const almacen = useContext(ContextoBorradores);
  const vista = useSyncExternalStore(almacen?.suscribir ?? SIN_SUSCRIPCION, almacen?.vista ?? SIN_VISTA);
  const [local, setLocal] = useState<{ id: string | null; texto: string }>({ id: conversacionId, texto: "" });
  const fila = vista && conversacionId ? vista.filas.get(claveBorrador(origen, conversacionId)) : undefined;

  const cambiar = useCallback(
    (texto: string) => {
      if (!almacen) setLocal({ id: conversacionId, texto });
      else if (conversacionId) almacen.cambiar(origen, conversacionId, texto);
    },
    [almacen, origen, conversacionId],
  );
  const confirmar = useCallback(
    (id: string, texto: string, revision: number) => almacen?.confirmar(origen, id, texto, revision),
    [almacen, origen],
  );
  const trasladar = useCallback(
    (revision?: number) => {
      if (!almacen) {
        const previo = local.texto;
        setLocal({ id: conversacionId, texto: "" });
        return () => setLocal((l) => (l.texto === "" ? { id: conversacionId, texto: previo } : l));
      }
      return conversacionId ? almacen.trasladar(origen, conversacionId, revision) : () => undefined;
    },
    [almacen, origen, conversacionId, local.texto],
  );

  if (!almacen || !vista) {
    return {
      texto: local.id === conversacionId ? local.texto : "",
      revision: 0,
      listo: true,
      error: false,
      cambiar,
      confirmar,
      trasladar,
    };
  }
  return {
    texto: fila?.contenido ?? "",
    revision: fila?.revision ?? 0,
    listo: vista.listo && vista.scope !== null,
    error: vista.error,
    cambiar,
    confirmar,
    trasladar,
  };
}
