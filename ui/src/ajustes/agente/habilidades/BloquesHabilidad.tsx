// The settings blocks of the booking and online-sales skills: the calendar list, the payment link and the sales
// figures of a linked store.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { DescripcionCalendario } from "../../../datos/calendario";
import { esEnlaceSeguro } from "../../../datos/enlaceSeguro";
import type { ConexionTienda, FalloNube, Habilidad } from "../../../datos/habilidades";
import { elegirCalendario, importeLocal, resumenVentas, textoDe, type ResumenVentas } from "./reglas";

type Ajustes = Habilidad["settings"];

export function BloqueAgenda(p: {
  readonly copia: Habilidad;
  readonly calendario: DescripcionCalendario | FalloNube | "cargando";
  readonly usable: { readonly enlace: string; readonly nombre: string } | null;
  readonly deshabilitado: boolean;
  readonly cambiar: (ajustes: Ajustes) => void;
}) {
  const { t } = useTranslation();
  const { copia, calendario, usable } = p;
  const guardado = textoDe(copia.settings["calendar_booking_link"]);
  const nombreGuardado = textoDe(copia.settings["calendar_name"]).trim();
  const ajeno = guardado !== "" && guardado !== usable?.enlace;

  let mensaje: string | null = null;
  if (calendario === "cargando") mensaje = "admin.habilidades.agenda.cargando";
  else if ("ok" in calendario) {
    mensaje =
      calendario.clase === "sin_sesion" ? "admin.habilidades.agenda.sinCuenta" : "admin.habilidades.agenda.sinLista";
  } else if (!calendario.conectado) {
    mensaje =
      calendario.motivo === "sin_enlace" ? "admin.habilidades.agenda.sinEnlace" : "admin.habilidades.agenda.sinPerfil";
  }

  return (
    <div className="habilidad-bloque">
      <label>
        <span>{t("admin.habilidades.agenda.calendario")}</span>
        <select
          value={guardado}
          disabled={usable === null || p.deshabilitado}
          onChange={(e) => p.cambiar(elegirCalendario(copia.settings, e.target.value, usable))}
        >
          <option value="">{t("admin.habilidades.agenda.elegir")}</option>
          {ajeno && (
            <option value={guardado} disabled={usable !== null}>
              {usable !== null || nombreGuardado === "" ? t("admin.habilidades.agenda.noDisponible") : nombreGuardado}
            </option>
          )}
          {usable && (
            <option value={usable.enlace}>{usable.nombre.trim() || t("admin.habilidades.agenda.sinNombre")}</option>
          )}
        </select>
      </label>
      <small>{t("admin.habilidades.agenda.ayuda")}</small>
      {mensaje && <p className="habilidad-nota">{t(mensaje)}</p>}
    </div>
  );
}

type Ventas = { readonly resumen: ResumenVentas; readonly cuenta: string; readonly viejas: boolean };

const CLASES_PASAJERAS = ["sin_red", "servidor", "inesperado"];

function PanelVentas({ leer, vuelta }: { readonly leer: () => Promise<unknown>; readonly vuelta: number }) {
  const { t, i18n } = useTranslation();
  const [ventas, setVentas] = useState<Ventas | null>(null);
  const [cargando, setCargando] = useState(true);
  const ultima = useRef(0);

  const lanzar = (alTerminar: () => void) => {
    const mia = ++ultima.current;
    leer().then(
      (r) => {
        if (mia !== ultima.current) return;
        const o = (typeof r === "object" && r !== null ? r : {}) as Record<string, unknown>;
        const cuenta = typeof o["cuentaRef"] === "string" ? o["cuentaRef"] : null;
        const resumen = o["ok"] === true ? resumenVentas(o["resumen"]) : null;
        setVentas((antes) => {
          if (resumen && cuenta) return { resumen, cuenta, viejas: false };
          // A passing failure for the same account keeps the last figures, marked as possibly out of date.
          const pasajera = o["ok"] === false && CLASES_PASAJERAS.includes(String(o["clase"]));
          return antes && pasajera && cuenta === antes.cuenta ? { ...antes, viejas: true } : null;
        });
        alTerminar();
      },
      () => {
        if (mia !== ultima.current) return;
        setVentas(null);
        alTerminar();
      },
    );
  };

  useEffect(() => {
    lanzar(() => setCargando(false));
    const u = ultima;
    return () => {
      u.current++;
    };
    // Read again after each new store check.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [vuelta]);

  const numero = (n: number) => new Intl.NumberFormat(i18n.language).format(n);
  const r = ventas?.resumen;
  return (
    <div className="habilidad-ventas" data-ventas={ventas ? (ventas.viejas ? "viejas" : "frescas") : "nada"}>
      <h4>{t("admin.habilidades.ecommerce.ventas.titulo")}</h4>
      <p className="habilidad-nota">{t("admin.habilidades.ecommerce.ventas.descripcion")}</p>
      <button
        type="button"
        disabled={cargando}
        onClick={() => {
          setCargando(true);
          lanzar(() => setCargando(false));
        }}
      >
        {t("admin.habilidades.ecommerce.ventas.actualizar")}
      </button>
      {r && (
        <div className="habilidad-cifras">
          <p>{t("admin.habilidades.ecommerce.ventas.cantidad", { n: numero(r.count) })}</p>
          <p>{t("admin.habilidades.ecommerce.ventas.dinero")}</p>
          <ul>
            {r.totals.length === 0 ? (
              <li>—</li>
            ) : (
              r.totals.map((x) => <li key={x.currency}>{`${importeLocal(x.amount, i18n.language)} ${x.currency}`}</li>)
            )}
          </ul>
          {r.count === 0 && <p>{t("admin.habilidades.ecommerce.ventas.sinVentas")}</p>}
          {r.pending_payment > 0 && (
            <p>{t("admin.habilidades.ecommerce.ventas.pendientes", { n: numero(r.pending_payment) })}</p>
          )}
          {r.not_counted > 0 && (
            <p>{t("admin.habilidades.ecommerce.ventas.noContadas", { n: numero(r.not_counted) })}</p>
          )}
          {ventas.viejas && <p role="status">{t("admin.habilidades.ecommerce.ventas.desactualizado")}</p>}
        </div>
      )}
    </div>
  );
}

export function BloqueEcommerce(p: {
  readonly copia: Habilidad;
  readonly tienda: ConexionTienda | "cargando";
  readonly vueltaTienda: number;
  readonly ventas: () => Promise<unknown>;
  readonly deshabilitado: boolean;
  readonly cambiar: (ajustes: Ajustes) => void;
}) {
  const { t } = useTranslation();
  const [tocado, setTocado] = useState(false);
  const { tienda, copia } = p;
  if (tienda === "cargando") return <p className="habilidad-nota">{t("admin.agente.precios.cargandoTienda")}</p>;
  if (!tienda.ok) return <p className="habilidad-nota">{t("admin.agente.precios.errorTienda")}</p>;
  if (tienda.conectado) {
    return (
      <div className="habilidad-bloque">
        <p className="habilidad-nota">{t("admin.habilidades.ecommerce.tiendaConectada")}</p>
        <PanelVentas leer={p.ventas} vuelta={p.vueltaTienda} />
      </div>
    );
  }
  const pago = textoDe(copia.settings["payment_url"]);
  const invalido = pago !== "" && !esEnlaceSeguro(pago);
  return (
    <div className="habilidad-bloque">
      <label>
        <span>{t("admin.habilidades.ecommerce.enlace")}</span>
        <input
          type="url"
          placeholder="https://"
          value={pago}
          readOnly={p.deshabilitado}
          aria-invalid={tocado && invalido}
          onBlur={() => setTocado(invalido)}
          onChange={(e) => {
            const valor = e.target.value;
            if (tocado && (valor === "" || esEnlaceSeguro(valor))) setTocado(false);
            const ajustes: Record<string, unknown> = { ...copia.settings };
            if (valor === "") delete ajustes["payment_url"];
            else ajustes["payment_url"] = valor;
            p.cambiar(ajustes);
          }}
        />
      </label>
      <small>{t("admin.habilidades.ecommerce.enlaceAyuda")}</small>
      {tocado && invalido && <p role="alert">{t("admin.habilidades.ecommerce.enlaceInvalido")}</p>}
    </div>
  );
}
