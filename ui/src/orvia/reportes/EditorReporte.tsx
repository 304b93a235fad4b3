// The editor of one report, new or stored: name, content, schedule and recipients. Closing with anything changed
// asks first; e-mail readiness is re-read while the editor is open, so setting up the account elsewhere shows at once.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { etiquetaPais, PAISES } from "../../ajustes/agente/traspaso/paises";
import {
  DIAS_SEMANA,
  MAXIMO_CONTENIDO,
  MAXIMO_NOMBRE,
  PROGRAMACION_INICIAL,
  type Frecuencia,
  type Programacion,
  type PuertoReportes,
  type Reporte,
} from "../../datos/reportes";
import { useUltimo } from "../../guia/ultimo";
import { Dialogo } from "../../marco/Dialogo";
import {
  agregarCorreo,
  agregarNumero,
  destinosAGuardar,
  MAXIMO_DESTINOS,
  motivoNoGuardar,
  type Agregado,
} from "./destinatarios";

export const PERIODO_CORREO_MS = 4_000;

const E = "orvia.reportes.editor.";
const HORA = /^([01]\d|2[0-3]):[0-5]\d$/;
const FRECUENCIAS: readonly Frecuencia[] = ["diaria", "semanal", "mensual"];
const DIAS_MES = Array.from({ length: 28 }, (_, i) => i + 1);

interface Formulario {
  readonly nombre: string;
  readonly contenido: string;
  readonly programacion: Programacion;
  readonly porCorreo: boolean;
  readonly porWhatsapp: boolean;
  readonly correos: readonly string[];
  readonly numeros: readonly string[];
  readonly correoEscrito: string;
  readonly numeroEscrito: string;
}

function inicial(r: Reporte | null): Formulario {
  return {
    nombre: r?.nombre ?? "",
    contenido: r?.contenido ?? "",
    programacion: r?.programacion ?? PROGRAMACION_INICIAL,
    porCorreo: r ? r.destinoEmail.length > 0 : true,
    porWhatsapp: r ? r.destinoWhatsapp.length > 0 : false,
    correos: r?.destinoEmail ?? [],
    numeros: r?.destinoWhatsapp ?? [],
    correoEscrito: "",
    numeroEscrito: "",
  };
}

const mismaLista = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((x, i) => x === b[i]);

function cambiado(a: Formulario, b: Formulario): boolean {
  const pa = a.programacion;
  const pb = b.programacion;
  return (
    a.nombre !== b.nombre ||
    a.contenido !== b.contenido ||
    pa.frecuencia !== pb.frecuencia ||
    pa.diaSemana !== pb.diaSemana ||
    pa.diaMes !== pb.diaMes ||
    pa.hora !== pb.hora ||
    a.porCorreo !== b.porCorreo ||
    a.porWhatsapp !== b.porWhatsapp ||
    !mismaLista(a.correos, b.correos) ||
    !mismaLista(a.numeros, b.numeros) ||
    a.correoEscrito !== b.correoEscrito ||
    a.numeroEscrito !== b.numeroEscrito
  );
}

export interface PropsEditorReporte {
  readonly agenteId: string;
  readonly puerto: PuertoReportes;
  /** The stored report being edited, or null for a new one. */
  readonly reporte: Reporte | null;
  /** Whether e-mail delivery is ready: an account with its password. */
  readonly correoListo: () => Promise<boolean>;
  readonly whatsappVinculado: boolean;
  /** Opens the e-mail settings; the editor closes first. */
  readonly irACorreo?: () => void;
  readonly alCerrar: () => void;
  readonly alGuardado: () => void;
}

export function EditorReporte(p: PropsEditorReporte) {
  const { t, i18n } = useTranslation();
  const [abierto] = useState(() => inicial(p.reporte));
  const [f, setF] = useState<Formulario>(abierto);
  const [pais, setPais] = useState<string>(PAISES[0].id);
  const [errorCorreo, setErrorCorreo] = useState<string | null>(null);
  const [errorNumero, setErrorNumero] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [guardando, setGuardando] = useState(false);
  const guardandoRef = useRef(false);
  // The action to run once the owner agrees to drop the changes; null while nothing is being asked.
  const [preguntando, setPreguntando] = useState<(() => void) | null>(null);
  const [correoListo, setCorreoListo] = useState<boolean | null>(null);
  const leerCorreo = useUltimo(p.correoListo);

  useEffect(() => {
    let vigente = true;
    const leer = () =>
      leerCorreo.current().then(
        (listo) => vigente && setCorreoListo(listo),
        () => vigente && setCorreoListo(false),
      );
    void leer();
    const reloj = setInterval(() => void leer(), PERIODO_CORREO_MS);
    return () => {
      vigente = false;
      clearInterval(reloj);
    };
  }, [leerCorreo]);

  function cambiar(c: Partial<Formulario>) {
    setF((x) => ({ ...x, ...c }));
    setPreguntando(null);
    setError(null);
  }

  function programar(c: Partial<Programacion>) {
    cambiar({ programacion: { ...f.programacion, ...c } });
  }

  function intentarCerrar(despues: () => void) {
    if (guardandoRef.current) return;
    if (cambiado(f, abierto)) setPreguntando(() => despues);
    else despues();
  }

  function motivoAgregado(a: Agregado, tipo: "correo" | "numero"): string | null {
    if (a.ok) return null;
    return t(`${E}${tipo}${a.motivo === "invalido" ? "Invalido" : a.motivo === "repetido" ? "Repetido" : "Tope"}`, {
      max: MAXIMO_DESTINOS,
    });
  }

  function sumarCorreo() {
    const a = agregarCorreo(f.correos, f.correoEscrito);
    setErrorCorreo(motivoAgregado(a, "correo"));
    if (a.ok) cambiar({ correos: a.lista, correoEscrito: "" });
  }

  function sumarNumero() {
    const codigo = PAISES.find((x) => x.id === pais)?.codigo ?? PAISES[0].codigo;
    const a = agregarNumero(f.numeros, codigo, f.numeroEscrito);
    setErrorNumero(motivoAgregado(a, "numero"));
    if (a.ok) cambiar({ numeros: a.lista, numeroEscrito: "" });
  }

  const conEnter = (accion: () => void) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    accion();
  };

  function guardar() {
    if (guardandoRef.current) return;
    const entrega = { porCorreo: f.porCorreo, porWhatsapp: f.porWhatsapp, correos: f.correos, numeros: f.numeros };
    const motivo = motivoNoGuardar(f.nombre, f.contenido, entrega);
    if (motivo) {
      setError(t(E + motivo));
      return;
    }
    const editado = {
      nombre: f.nombre,
      contenido: f.contenido,
      programacion: f.programacion,
      ...destinosAGuardar(entrega),
    };
    guardandoRef.current = true;
    setGuardando(true);
    setError(null);
    const escritura = p.reporte
      ? p.puerto.actualizar(p.agenteId, p.reporte.id, editado)
      : p.puerto.crear(p.agenteId, editado).then(() => undefined);
    escritura.then(
      () => {
        guardandoRef.current = false;
        p.alGuardado();
      },
      () => {
        guardandoRef.current = false;
        setGuardando(false);
        setError(t(E + "errorGuardar"));
      },
    );
  }

  const prog = f.programacion;
  const { irACorreo } = p;
  return (
    <Dialogo
      titulo={t(p.reporte ? E + "tituloEditar" : E + "tituloNuevo")}
      ocupado={guardando}
      alCerrar={() => intentarCerrar(p.alCerrar)}
      className="reportes-editor"
    >
      <button
        type="button"
        className="reportes-editor-cerrar"
        aria-label={t(E + "cerrar")}
        onClick={() => intentarCerrar(p.alCerrar)}
      >
        ×
      </button>
      <label className="reportes-campo">
        {t(E + "nombre")}
        <input
          data-foco-inicial
          maxLength={MAXIMO_NOMBRE}
          value={f.nombre}
          onChange={(e) => cambiar({ nombre: e.target.value })}
        />
      </label>
      <label className="reportes-campo">
        {t(E + "contenido")}
        <textarea
          maxLength={MAXIMO_CONTENIDO}
          rows={4}
          value={f.contenido}
          onChange={(e) => cambiar({ contenido: e.target.value })}
        />
      </label>
      <fieldset className="reportes-campo">
        <legend>{t(E + "frecuencia")}</legend>
        <div className="reportes-frecuencias">
          {FRECUENCIAS.map((fr) => (
            <button
              key={fr}
              type="button"
              aria-pressed={prog.frecuencia === fr}
              onClick={() => programar({ frecuencia: fr })}
            >
              {t(`${E}frecuencias.${fr}`)}
            </button>
          ))}
        </div>
        {prog.frecuencia === "semanal" && (
          <label>
            {t(E + "diaSemana")}
            <select
              value={prog.diaSemana}
              onChange={(e) => programar({ diaSemana: e.target.value as Programacion["diaSemana"] })}
            >
              {DIAS_SEMANA.map((d) => (
                <option key={d} value={d}>
                  {t(`${E}dias.${d}`)}
                </option>
              ))}
            </select>
          </label>
        )}
        {prog.frecuencia === "mensual" && (
          <label>
            {t(E + "diaMes")}
            <select value={String(prog.diaMes)} onChange={(e) => programar({ diaMes: Number(e.target.value) })}>
              {DIAS_MES.map((d) => (
                <option key={d} value={String(d)}>
                  {String(d)}
                </option>
              ))}
              <option value="-1">{t(E + "ultimoDia")}</option>
            </select>
          </label>
        )}
        <label>
          {t(E + "hora")}
          <input
            type="time"
            value={prog.hora}
            onChange={(e) => {
              // A cleared or half-typed time keeps the hour there was.
              if (HORA.test(e.target.value)) programar({ hora: e.target.value });
            }}
          />
        </label>
      </fieldset>
      <fieldset className="reportes-campo">
        <legend>{t(E + "entrega")}</legend>
        <label>
          <input type="checkbox" checked={f.porCorreo} onChange={(e) => cambiar({ porCorreo: e.target.checked })} />
          {t(E + "porCorreo")}
        </label>
        {f.porCorreo && (
          <div className="reportes-destinos">
            {correoListo === false && (
              <p className="reportes-nota" role="status">
                {t(E + "correoSinCuenta")}{" "}
                {irACorreo && (
                  <button type="button" onClick={() => intentarCerrar(irACorreo)}>
                    {t(E + "irACorreo")}
                  </button>
                )}
              </p>
            )}
            <ul>
              {f.correos.map((c) => (
                <li key={c}>
                  {c}{" "}
                  <button
                    type="button"
                    aria-label={t(E + "quitar", { destino: c })}
                    onClick={() => cambiar({ correos: f.correos.filter((x) => x !== c) })}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
            <div className="reportes-fila">
              <input
                type="email"
                aria-label={t(E + "correoNuevo")}
                value={f.correoEscrito}
                onChange={(e) => cambiar({ correoEscrito: e.target.value })}
                onKeyDown={conEnter(sumarCorreo)}
              />
              <button type="button" onClick={sumarCorreo}>
                {t(E + "agregar")}
              </button>
            </div>
            {errorCorreo && <p role="alert">{errorCorreo}</p>}
          </div>
        )}
        <label>
          <input type="checkbox" checked={f.porWhatsapp} onChange={(e) => cambiar({ porWhatsapp: e.target.checked })} />
          {t(E + "porWhatsapp")}
        </label>
        {f.porWhatsapp && (
          <div className="reportes-destinos">
            {!p.whatsappVinculado && <p className="reportes-nota">{t(E + "whatsappDesconectado")}</p>}
            <ul>
              {f.numeros.map((n) => (
                <li key={n}>
                  {`+${n}`}{" "}
                  <button
                    type="button"
                    aria-label={t(E + "quitar", { destino: `+${n}` })}
                    onClick={() => cambiar({ numeros: f.numeros.filter((x) => x !== n) })}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
            <div className="reportes-fila">
              <select aria-label={t(E + "pais")} value={pais} onChange={(e) => setPais(e.target.value)}>
                {PAISES.map((x) => (
                  <option key={x.id} value={x.id}>
                    {`${etiquetaPais(x.id, i18n.language)} (+${x.codigo})`}
                  </option>
                ))}
              </select>
              <input
                inputMode="tel"
                aria-label={t(E + "numeroNuevo")}
                value={f.numeroEscrito}
                onChange={(e) => cambiar({ numeroEscrito: e.target.value })}
                onKeyDown={conEnter(sumarNumero)}
              />
              <button type="button" onClick={sumarNumero}>
                {t(E + "agregar")}
              </button>
            </div>
            {errorNumero && <p role="alert">{errorNumero}</p>}
          </div>
        )}
      </fieldset>
      <p className="reportes-nota">{t(E + "privacidad")}</p>
      {error && (
        <p className="reportes-error" role="alert">
          {error}
        </p>
      )}
      {preguntando && (
        <div className="reportes-pregunta" role="alert">
          <p>{t(E + "descartarPregunta")}</p>
          <button type="button" onClick={() => setPreguntando(null)}>
            {t(E + "seguirEditando")}
          </button>
          <button type="button" onClick={preguntando}>
            {t(E + "descartar")}
          </button>
        </div>
      )}
      <div className="reportes-botones">
        <button type="button" onClick={() => intentarCerrar(p.alCerrar)}>
          {t(E + "cancelar")}
        </button>
        <button type="button" onClick={guardar} aria-disabled={guardando}>
          {guardando ? t(E + "guardando") : t(E + "guardar")}
        </button>
      </div>
    </Dialogo>
  );
}
