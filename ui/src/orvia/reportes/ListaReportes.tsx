// The scheduled reports of the agent: read on opening and every 30 s (not while a switch is saving, and only the
// newest read counts), switched and deleted at once on screen and put back if the store refuses, and sent now one at
// a time.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { PuertoReportes, Reporte } from "../../datos/reportes";
import { EditorReporte } from "./EditorReporte";

import "../orvia.css";

export const PERIODO_LISTA_MS = 30_000;

type Estado =
  | { readonly fase: "cargando" }
  | { readonly fase: "fallo" }
  | { readonly fase: "lista"; readonly reportes: readonly Reporte[] };

const DIAS = {
  MO: "lunes",
  TU: "martes",
  WE: "miercoles",
  TH: "jueves",
  FR: "viernes",
  SA: "sabados",
  SU: "domingos",
} as const;

export interface PropsListaReportes {
  readonly agenteId: string;
  readonly puerto: PuertoReportes;
  /** Whether e-mail delivery is ready; read by the editor while it is open. */
  readonly correoListo: () => Promise<boolean>;
  readonly whatsappVinculado: boolean;
  readonly irACorreo?: () => void;
}

/** What the editor is open on: a new report, a stored one, or nothing. */
type Edicion = { readonly reporte: Reporte | null } | null;

export function ListaReportes({ agenteId, puerto, correoListo, whatsappVinculado, irACorreo }: PropsListaReportes) {
  const { t, i18n } = useTranslation();
  const [edicion, setEdicion] = useState<Edicion>(null);
  const [estado, setEstado] = useState<Estado>({ fase: "cargando" });
  const [guardando, setGuardando] = useState<ReadonlySet<string>>(new Set());
  const [confirmar, setConfirmar] = useState<string | null>(null);
  const [corriendo, setCorriendo] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const lectura = useRef(0);
  const guardandoRef = useRef(guardando);
  useEffect(() => {
    guardandoRef.current = guardando;
  }, [guardando]);

  const leer = useCallback(() => {
    const n = ++lectura.current;
    puerto.listar(agenteId).then(
      (reportes) => n === lectura.current && setEstado({ fase: "lista", reportes }),
      () => n === lectura.current && setEstado({ fase: "fallo" }),
    );
  }, [agenteId, puerto]);

  useEffect(() => {
    leer();
    const reloj = setInterval(() => {
      if (guardandoRef.current.size === 0) leer();
    }, PERIODO_LISTA_MS);
    return () => clearInterval(reloj);
  }, [leer]);

  function cambiarLocal(f: (r: readonly Reporte[]) => readonly Reporte[]) {
    setEstado((e) => (e.fase === "lista" ? { fase: "lista", reportes: f(e.reportes) } : e));
  }

  function alternar(r: Reporte) {
    if (guardando.has(r.id)) return;
    const activo = !r.activo;
    setGuardando((g) => new Set(g).add(r.id));
    cambiarLocal((lista) => lista.map((x) => (x.id === r.id ? { ...x, activo } : x)));
    const fin = () =>
      setGuardando((g) => {
        const n = new Set(g);
        n.delete(r.id);
        return n;
      });
    puerto.activar(agenteId, r.id, activo).then(fin, () => {
      cambiarLocal((lista) => lista.map((x) => (x.id === r.id ? { ...x, activo: !activo } : x)));
      fin();
    });
  }

  function borrar(id: string) {
    setConfirmar(null);
    cambiarLocal((lista) => lista.filter((x) => x.id !== id));
    puerto.borrar(agenteId, id).catch(() => leer());
  }

  function enviarAhora(id: string) {
    if (corriendo) return;
    setCorriendo(id);
    setAviso(null);
    void puerto
      .correr(agenteId, id)
      .then(
        (r) =>
          r.estado === "ok"
            ? r.motivo === ""
              ? "orvia.reportes.salio"
              : "orvia.reportes.salioIncompleto"
            : "orvia.reportes.noSalio",
        (fallo: unknown) => {
          const texto = fallo instanceof Error ? fallo.message : String(fallo);
          if (texto.includes("TL_ORVIA_MOTOR_NO")) return "orvia.errores.motor";
          if (texto.includes("TL_REPORTE_OCUPADO") || texto.includes("TL_ORVIA_OCUPADA"))
            return "orvia.errores.ocupada";
          if (texto.includes("TL_REPORTE_CAMBIADO")) return "orvia.reportes.cambio";
          return "orvia.reportes.noSalio";
        },
      )
      .then((clave) => {
        setAviso(clave);
        setCorriendo(null);
        leer();
      });
  }

  const cuando = (iso: string) =>
    new Intl.DateTimeFormat(i18n.language, { dateStyle: "short", timeStyle: "short" }).format(new Date(iso));

  function programacion(r: Reporte): string {
    const p = r.programacion;
    const base = !r.programacionReconocida
      ? t("orvia.reportes.programacionInvalida")
      : p.frecuencia === "diaria"
        ? t("orvia.reportes.diaria", { hora: p.hora })
        : p.frecuencia === "semanal"
          ? t("orvia.reportes.semanal", { dia: t(`orvia.reportes.dias.${DIAS[p.diaSemana]}`), hora: p.hora })
          : p.diaMes === -1
            ? t("orvia.reportes.ultimoDia", { hora: p.hora })
            : t("orvia.reportes.mensual", { dia: p.diaMes, hora: p.hora });
    const canales = [
      ...(r.destinoEmail.length > 0 ? [t("orvia.reportes.correo")] : []),
      ...(r.destinoWhatsapp.length > 0 ? ["WhatsApp"] : []),
    ];
    return [base, ...canales].join(" · ");
  }

  function ultima(r: Reporte): string {
    const c = r.ultimaCorrida;
    if (!c) return t("orvia.reportes.nunca");
    if (c.estado === "saltado") return t("orvia.reportes.saltado");
    const momento = c.corridoEn ? cuando(c.corridoEn) : "";
    if (c.estado === "ok")
      return t(c.motivo ? "orvia.reportes.enviadoConProblemas" : "orvia.reportes.enviado", { cuando: momento });
    return t("orvia.reportes.fallo", { cuando: momento });
  }

  const editor = edicion && (
    <EditorReporte
      agenteId={agenteId}
      puerto={puerto}
      reporte={edicion.reporte}
      correoListo={correoListo}
      whatsappVinculado={whatsappVinculado}
      irACorreo={
        irACorreo &&
        (() => {
          setEdicion(null);
          irACorreo();
        })
      }
      alCerrar={() => setEdicion(null)}
      alGuardado={() => {
        setEdicion(null);
        leer();
      }}
    />
  );

  if (estado.fase === "cargando") return <p>{t("orvia.reportes.cargando")}</p>;
  if (estado.fase === "fallo") {
    return (
      <div className="reportes" role="alert">
        <p>{t("orvia.reportes.errorCarga")}</p>
        <button type="button" onClick={leer}>
          {t("comun.reintentar")}
        </button>
      </div>
    );
  }
  return (
    <section className="reportes" aria-label={t("orvia.reportes.titulo")}>
      <h3>{t("orvia.reportes.titulo")}</h3>
      {aviso && (
        <p className="reportes-aviso" role="status">
          {t(aviso)}
        </p>
      )}
      {estado.reportes.length === 0 ? (
        <div className="reportes-vacio">
          <p>
            <strong>{t("orvia.reportes.vacio")}</strong>
          </p>
          <p>{t("orvia.reportes.vacioTexto")}</p>
          <button type="button" onClick={() => setEdicion({ reporte: null })}>
            {t("orvia.reportes.crearPrimero")}
          </button>
        </div>
      ) : (
        <ul className="reportes-lista">
          {estado.reportes.map((r) => (
            <li key={r.id} className="reportes-tarjeta" data-reporte={r.id}>
              <div className="reportes-cabeza">
                <strong>{r.nombre}</strong>
                <label>
                  <input type="checkbox" role="switch" checked={r.activo} onChange={() => alternar(r)} />
                  {t("orvia.reportes.activo")}
                </label>
              </div>
              <p className="reportes-programacion">{programacion(r)}</p>
              <p>{r.contenido}</p>
              <p className="reportes-ultima">{ultima(r)}</p>
              <div className="reportes-botones">
                <button type="button" onClick={() => setEdicion({ reporte: r })}>
                  {t("orvia.reportes.editar")}
                </button>
                <button type="button" disabled={corriendo !== null} onClick={() => enviarAhora(r.id)}>
                  {corriendo === r.id ? t("orvia.reportes.enviando") : t("orvia.reportes.enviarAhora")}
                </button>
                {confirmar === r.id ? (
                  <>
                    <span>{t("orvia.reportes.confirmarBorrar")}</span>
                    <button type="button" onClick={() => borrar(r.id)}>
                      {t("orvia.reportes.borrar")}
                    </button>
                    <button type="button" onClick={() => setConfirmar(null)}>
                      {t("orvia.reportes.noBorrar")}
                    </button>
                  </>
                ) : (
                  <button type="button" onClick={() => setConfirmar(r.id)}>
                    {t("orvia.reportes.borrar")}
                  </button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
      {estado.reportes.length > 0 && (
        <button type="button" onClick={() => setEdicion({ reporte: null })}>
          {t("orvia.reportes.nuevo")}
        </button>
      )}
      {editor}
    </section>
  );
}
