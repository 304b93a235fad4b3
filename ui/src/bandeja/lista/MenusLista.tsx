// The list's menus: the actions menu under its button and a row's (or a message hit's) floating menu panel.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import type { ResultadoBusqueda } from "../../datos/conversacionesLista";
import type { FilaConversacion as Fila } from "./estadoLista";
import { Icono } from "./Icono";
import { moverFoco, posicionEnPunto, posicionMenu, useCierreFuera } from "./menuFlotante";

export interface MenuAbierto {
  readonly fila: Fila | null;
  readonly hit: ResultadoBusqueda | null;
  readonly ancla: HTMLElement | { x: number; y: number };
  readonly regreso: HTMLElement | null;
}

export function ItemMenu({
  texto,
  onClick,
  disabled,
  marcado,
}: {
  texto: string;
  onClick: () => void;
  disabled?: boolean;
  marcado?: boolean;
}) {
  return (
    <button
      type="button"
      role={marcado === undefined ? "menuitem" : "menuitemradio"}
      aria-checked={marcado}
      className="lista-menu-item"
      disabled={disabled}
      onClick={onClick}
    >
      <span className="lista-menu-marca" aria-hidden="true">
        {marcado && <Icono nombre="check" />}
      </span>
      {texto}
    </button>
  );
}

/** A menu under its button: the first enabled item takes the focus; arrows, Home and End move, wrapping. */
export function MenuLista({
  children,
  alCerrar,
  evitar,
}: {
  children: ReactNode;
  alCerrar: (devolverFoco: boolean) => void;
  evitar?: RefObject<HTMLElement | null>;
}) {
  const caja = useRef<HTMLDivElement>(null);
  useEffect(() => {
    caja.current?.querySelector<HTMLElement>('[role^="menuitem"]:not(:disabled)')?.focus();
  }, []);
  const cerrarFuera = useCallback(() => alCerrar(false), [alCerrar]);
  useCierreFuera(true, caja, cerrarFuera, { tambien: evitar });
  return (
    <div
      ref={caja}
      className="lista-menu"
      role="menu"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          alCerrar(true);
          return;
        }
        const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[role^="menuitem"]:not(:disabled)')];
        if (moverFoco(items, e.key)) e.preventDefault();
      }}
    >
      {children}
    </div>
  );
}

/** A row's (or a hit's) menu panel, under its button or at the pointer. */
export function MenuFila({
  menu,
  alCerrar,
  alArchivar,
  alNoLeida,
}: {
  menu: MenuAbierto;
  alCerrar: () => void;
  alArchivar?: () => void;
  alNoLeida: () => void;
}) {
  const { t } = useTranslation();
  const caja = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number } | null>(null);
  const { ancla } = menu;

  useLayoutEffect(() => {
    const el = caja.current;
    if (!el) return;
    const tam = { ancho: el.offsetWidth, alto: el.offsetHeight };
    const ventana = { ancho: window.innerWidth, alto: window.innerHeight };
    setPos(
      ancla instanceof HTMLElement
        ? posicionMenu(ancla.getBoundingClientRect(), tam, ventana)
        : posicionEnPunto(ancla.x, ancla.y, tam, ventana),
    );
    el.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [ancla]);

  // The menu follows its button: when the button moves on the screen, the menu closes.
  useEffect(() => {
    if (!(ancla instanceof HTMLElement)) return;
    const inicio = ancla.getBoundingClientRect();
    let cuadro = requestAnimationFrame(function mirar() {
      const r = ancla.getBoundingClientRect();
      if (!ancla.isConnected || r.top !== inicio.top || r.left !== inicio.left) {
        alCerrar();
        return;
      }
      cuadro = requestAnimationFrame(mirar);
    });
    return () => cancelAnimationFrame(cuadro);
  }, [ancla, alCerrar]);

  useCierreFuera(true, caja, alCerrar, { conScroll: true, conResize: true });

  const archivada = menu.fila?.archivedAt != null;
  return (
    <div
      ref={caja}
      className="lista-menu lista-menu-flotante"
      role="menu"
      style={pos ? { top: pos.top, left: pos.left } : { visibility: "hidden" }}
      onKeyDown={(e) => {
        if (e.key === "Escape" || e.key === "Tab") {
          e.preventDefault();
          alCerrar();
          return;
        }
        const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled)')];
        if (moverFoco(items, e.key)) e.preventDefault();
      }}
    >
      <p className="lista-nota">{t("inbox.cm.afuera.asignarClicDerecho")}</p>
      {alArchivar && (
        <ItemMenu
          texto={t(archivada ? "inbox.lista.fila.restaurar" : "inbox.lista.fila.archivar")}
          onClick={() => {
            alCerrar();
            alArchivar();
          }}
        />
      )}
      <ItemMenu
        texto={t("inbox.lista.fila.marcarNoLeida")}
        onClick={() => {
          alCerrar();
          alNoLeida();
        }}
      />
    </div>
  );
}
