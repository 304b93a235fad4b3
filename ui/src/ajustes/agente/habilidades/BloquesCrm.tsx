// The link with the companion CRM application, as the CRM and follow-up skills show it. The core owns the link;
// this only shows the state it reports, re-read on each of its link events, and sends the owner's choices.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { EnlaceCrm } from "../../../datos/habilidades";

interface Vista {
  readonly estado: string;
  readonly crmInstalado: boolean;
  readonly codigo: string;
  readonly saludoPendiente: boolean;
  readonly enEspera: number;
  readonly entregadas: number;
  readonly apartados: number;
  readonly seguimiento: { listos: number; enviados: number; omitidos: number; enCurso: number };
}

const cifra = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
const objeto = (v: unknown): Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};

/** The core's link view, or null when it is not one. */
export function leerVista(v: unknown): Vista | null {
  const o = objeto(v);
  if (typeof o["estado"] !== "string") return null;
  const conteo = objeto(o["conteo"]);
  const s = objeto(o["seguimiento"]);
  return {
    estado: o["estado"],
    crmInstalado: o["crmInstalado"] === true,
    codigo: typeof o["codigo"] === "string" ? o["codigo"] : "",
    saludoPendiente: o["saludoPendiente"] === true,
    enEspera: cifra(conteo["en_espera"]),
    entregadas: cifra(conteo["entregadas"]),
    apartados: cifra(o["apartados"]),
    seguimiento: {
      listos: cifra(s["listos"]),
      enviados: cifra(s["enviados"]),
      omitidos: cifra(s["omitidos"]),
      enCurso: cifra(s["recibidos"]) + cifra(s["encolados"]),
    },
  };
}

/** The link view: null while the first read runs, "fallo" when a read or an action failed. */
function useVistaCrm(enlace: EnlaceCrm) {
  const [vista, setVista] = useState<Vista | "fallo" | null>(null);
  const ultima = useRef(0);
  const poner = useCallback((p: Promise<unknown>) => {
    const mia = ++ultima.current;
    return p.then(
      (r) => {
        if (mia === ultima.current) setVista(leerVista(r) ?? "fallo");
      },
      () => {
        if (mia === ultima.current) setVista("fallo");
      },
    );
  }, []);
  useEffect(() => {
    void poner(enlace.estado());
    const dejar = enlace.escuchar(() => void poner(enlace.estado()));
    const u = ultima;
    return () => {
      dejar();
      u.current++;
    };
  }, [enlace, poner]);
  return { vista, poner };
}

export function BloqueCrm({ enlace, ocupado }: { readonly enlace: EnlaceCrm; readonly ocupado: boolean }) {
  const { t } = useTranslation();
  const { vista, poner } = useVistaCrm(enlace);
  const [llamando, setLlamando] = useState(false);
  const [copia, setCopia] = useState<"copiado" | "copiarFallo" | null>(null);
  const [pregunta, setPregunta] = useState(false);
  const apagado = llamando || ocupado;

  const correr = (accion: () => Promise<unknown>) => {
    setLlamando(true);
    setCopia(null);
    void poner(accion()).finally(() => setLlamando(false));
  };

  async function copiar(codigo: string) {
    try {
      if (!navigator.clipboard) throw new Error("sin portapapeles");
      await navigator.clipboard.writeText(codigo);
      setCopia("copiado");
    } catch {
      setCopia("copiarFallo");
    }
  }

  const boton = (clave: string, accion: () => void) => (
    <button type="button" disabled={apagado} onClick={accion}>
      {t(clave)}
    </button>
  );

  let cuerpo;
  if (vista === null) cuerpo = <p className="habilidad-nota">{t("admin.habilidades.seguimiento.cargando")}</p>;
  else if (vista === "fallo") cuerpo = <p className="habilidad-nota">{t("admin.habilidades.crm.noDisponible")}</p>;
  else if (vista.estado === "sin_emparejar") {
    cuerpo = (
      <>
        <p>{t(vista.crmInstalado ? "admin.habilidades.crm.sinConectar" : "admin.habilidades.crm.sinInstalar")}</p>
        {boton("admin.habilidades.crm.conectar", () => correr(() => enlace.generarCodigo()))}
      </>
    );
  } else if (vista.estado === "esperando_codigo") {
    cuerpo = (
      <>
        <p>{t("admin.habilidades.crm.codigoAyuda")}</p>
        <code className="habilidad-codigo" data-codigo-crm>
          {vista.codigo}
        </code>
        {boton("admin.habilidades.crm.copiar", () => void copiar(vista.codigo))}
        {boton("admin.habilidades.crm.cancelarCodigo", () => correr(() => enlace.cancelarCodigo()))}
        <p role="status">{t(copia ? `admin.habilidades.crm.${copia}` : "admin.habilidades.crm.esperandoCrm")}</p>
        {vista.saludoPendiente && (
          <div className="habilidades-confirmar" role="group">
            <span>{t("admin.habilidades.crm.saludo")}</span>
            {boton("admin.habilidades.crm.aprobar", () => correr(() => enlace.aprobar(true)))}
            {boton("admin.habilidades.crm.rechazar", () => correr(() => enlace.aprobar(false)))}
          </div>
        )}
      </>
    );
  } else if (vista.estado === "revocando") cuerpo = <p>{t("admin.habilidades.crm.revocando")}</p>;
  else if (vista.estado === "emparejado") {
    cuerpo = (
      <>
        <p>{t("admin.habilidades.crm.conectado")}</p>
        {pregunta ? (
          <div className="habilidades-confirmar" role="group">
            <span>{t("admin.habilidades.crm.desconectarPregunta")}</span>
            {boton("admin.habilidades.crm.desconectarSi", () => {
              setPregunta(false);
              correr(() => enlace.desemparejar());
            })}
            {boton("comun.cancelar", () => setPregunta(false))}
          </div>
        ) : (
          boton("admin.habilidades.crm.desconectar", () => setPregunta(true))
        )}
      </>
    );
  } else cuerpo = <p className="habilidad-nota">{t("admin.habilidades.crm.noDisponible")}</p>;

  return (
    <div
      className="habilidad-bloque"
      data-crm={vista === null ? "cargando" : vista === "fallo" ? "fallo" : vista.estado}
    >
      <h4>{t("admin.habilidades.crm.enlaceTitulo")}</h4>
      {cuerpo}
      {vista !== null && vista !== "fallo" && (
        <ul className="habilidad-contadores">
          {vista.enEspera > 0 && <li>{t("admin.habilidades.crm.esperando", { n: vista.enEspera })}</li>}
          {vista.entregadas > 0 && <li>{t("admin.habilidades.crm.entregadas", { n: vista.entregadas })}</li>}
          {vista.apartados > 0 && <li>{t("admin.habilidades.crm.apartados", { n: vista.apartados })}</li>}
        </ul>
      )}
    </div>
  );
}

export function BloqueSeguimiento({ enlace, crmActivo }: { readonly enlace: EnlaceCrm; readonly crmActivo: boolean }) {
  const { t } = useTranslation();
  const { vista } = useVistaCrm(enlace);
  return (
    <div className="habilidad-bloque">
      <p>{t("admin.habilidades.seguimiento.comoFunciona")}</p>
      <p className="habilidad-nota">{t("admin.habilidades.seguimiento.dosApps")}</p>
      {!crmActivo && <p className="habilidad-nota">{t("admin.habilidades.seguimiento.necesitaCrm")}</p>}
      {vista === null && <p>{t("admin.habilidades.seguimiento.cargando")}</p>}
      {vista === "fallo" && <p>{t("admin.habilidades.seguimiento.noDisponible")}</p>}
      {vista !== null && vista !== "fallo" && vista.estado !== "emparejado" && (
        <p>{t("admin.habilidades.seguimiento.sinEnlace")}</p>
      )}
      {vista !== null && vista !== "fallo" && (
        <p>
          {t("admin.habilidades.seguimiento.estado", vista.seguimiento)}
          {vista.seguimiento.enCurso > 0 &&
            ` ${t("admin.habilidades.seguimiento.enCurso", { n: vista.seguimiento.enCurso })}`}
        </p>
      )}
    </div>
  );
}
