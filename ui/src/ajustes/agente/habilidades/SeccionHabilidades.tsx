// The agent's four skills, each saved on its own against the revision it was read at. A save that meets another
// revision never overwrites it: the owner sees the stored version and keeps it or merges the draft over it.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { DescripcionCalendario } from "../../../datos/calendario";
import {
  CLAVES_HABILIDAD,
  ConflictoHabilidad,
  MAXIMO_INSTRUCCIONES,
  type ClaveHabilidad,
  type ConexionTienda,
  type FalloNube,
  type Habilidad,
  type Habilidades,
  type PuertoHabilidades,
} from "../../../datos/habilidades";
import { BloqueCrm, BloqueSeguimiento } from "./BloquesCrm";
import { BloqueAgenda, BloqueEcommerce } from "./BloquesHabilidad";
import { bloqueo, calendarioUsable, fusionar, sucia, tiendaConocida } from "./reglas";
import "./habilidades.css";

export interface PropsSeccionHabilidades {
  readonly agenteId: string;
  readonly puerto: PuertoHabilidades;
  readonly avisarSucio: (sucio: boolean) => void;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

type TipoFallo = "conflicto" | "sinConfirmar";

interface Marca {
  readonly tipo: TipoFallo;
  readonly base: Habilidad;
  readonly panel: boolean;
}

type PorClave<T> = Partial<Record<ClaveHabilidad, T>>;

interface Estado {
  readonly guardadas: Habilidades;
  readonly copias: Habilidades;
  readonly bases: PorClave<Habilidad>;
  readonly marcas: PorClave<Marca>;
  readonly guardadoRecien: PorClave<true>;
}

/** The new stored values; working copies that still equalled their old stored value follow them. */
function seguir(e: Estado, nuevas: Habilidades, tambien: ClaveHabilidad | null): Habilidades {
  const copias = { ...e.copias };
  for (const c of CLAVES_HABILIDAD) {
    if (c === tambien || !sucia(e.copias[c], e.guardadas[c])) copias[c] = nuevas[c];
  }
  return copias;
}

const sin = <T,>(m: PorClave<T>, c: ClaveHabilidad): PorClave<T> => {
  const r = { ...m };
  delete r[c];
  return r;
};

export function SeccionHabilidades({ agenteId, puerto, avisarSucio, registrarFallo }: PropsSeccionHabilidades) {
  const { t, i18n } = useTranslation();
  const [estado, setEstado] = useState<Estado | null>(null);
  const [errorCarga, setErrorCarga] = useState(false);
  const [ocupado, setOcupado] = useState<"leer" | ClaveHabilidad | null>("leer");
  const [calendario, setCalendario] = useState<DescripcionCalendario | FalloNube | "cargando">("cargando");
  const [tienda, setTienda] = useState<ConexionTienda | "cargando">("cargando");
  const [vueltaTienda, setVueltaTienda] = useState(0);
  const [editor, setEditor] = useState<ClaveHabilidad | null>(null);
  const [preguntaRecarga, setPreguntaRecarga] = useState(false);
  const vivo = useRef({ lectura: 0, externas: 0, montado: true });
  const botonesEditor = useRef<PorClave<HTMLButtonElement | null>>({});

  // Only the latest read counts; `despues` finishes the state from it.
  const lanzarLectura = useCallback(
    (despues: (e: Estado | null, nuevas: Habilidades) => Estado) => {
      const mia = ++vivo.current.lectura;
      puerto.leer(agenteId).then(
        (nuevas) => {
          if (mia !== vivo.current.lectura || !vivo.current.montado) return;
          setEstado((e) => despues(e, nuevas));
          setErrorCarga(false);
          setOcupado(null);
        },
        (fallo: unknown) => {
          if (mia !== vivo.current.lectura || !vivo.current.montado) return;
          registrarFallo("habilidades_leer", fallo);
          setErrorCarga(true);
          setOcupado(null);
        },
      );
    },
    [puerto, agenteId, registrarFallo],
  );

  const desdeCero = useCallback(
    (_: Estado | null, nuevas: Habilidades): Estado => ({
      guardadas: nuevas,
      copias: nuevas,
      bases: {},
      marcas: {},
      guardadoRecien: {},
    }),
    [],
  );

  const lanzarExternas = useCallback(() => {
    const mia = ++vivo.current.externas;
    const vigente = () => mia === vivo.current.externas && vivo.current.montado;
    puerto.calendarios().then(
      (r) => vigente() && setCalendario(r),
      () => vigente() && setCalendario({ ok: false, clase: "inesperado", motivo: "" }),
    );
    puerto.tienda().then(
      (r) => {
        if (!vigente()) return;
        setTienda(r);
        setVueltaTienda((n) => n + 1);
      },
      () => vigente() && setTienda({ ok: false, clase: "inesperado", motivo: "" }),
    );
  }, [puerto]);

  useEffect(() => {
    const v = vivo.current;
    v.montado = true;
    lanzarLectura(desdeCero);
    lanzarExternas();
    return () => {
      v.montado = false;
      v.lectura++;
      v.externas++;
    };
  }, [lanzarLectura, lanzarExternas, desdeCero]);

  const leerVentas = useCallback(() => puerto.ventas(), [puerto]);

  const algunaSucia = estado !== null && CLAVES_HABILIDAD.some((c) => sucia(estado.copias[c], estado.guardadas[c]));
  useEffect(() => {
    avisarSucio(algunaSucia);
  }, [algunaSucia, avisarSucio]);
  useEffect(() => () => avisarSucio(false), [avisarSucio]);

  function editar(clave: ClaveHabilidad, cambio: (h: Habilidad) => Habilidad) {
    setEstado((e) => {
      if (!e) return e;
      const copia = e.copias[clave];
      const guardada = e.guardadas[clave];
      const bases = !sucia(copia, guardada) && !e.bases[clave] ? { ...e.bases, [clave]: guardada } : e.bases;
      return {
        ...e,
        bases,
        copias: { ...e.copias, [clave]: cambio(copia) },
        guardadoRecien: sin(e.guardadoRecien, clave),
      };
    });
  }

  async function guardar(clave: ClaveHabilidad) {
    if (!estado) return;
    const copia = estado.copias[clave];
    setOcupado(clave);
    try {
      const nuevas = await puerto.guardar(agenteId, clave, copia.revision, {
        enabled: copia.enabled,
        instructions: copia.instructions,
        settings: copia.settings,
      });
      if (!vivo.current.montado) return;
      setEstado((e) =>
        e === null
          ? e
          : {
              guardadas: nuevas,
              copias: seguir(e, nuevas, clave),
              bases: sin(e.bases, clave),
              marcas: sin(e.marcas, clave),
              guardadoRecien: { ...e.guardadoRecien, [clave]: true },
            },
      );
    } catch (fallo) {
      if (!vivo.current.montado) return;
      const tipo: TipoFallo = fallo instanceof ConflictoHabilidad ? "conflicto" : "sinConfirmar";
      if (tipo === "sinConfirmar") registrarFallo("habilidades_guardar", fallo);
      setEstado((e) =>
        e === null
          ? e
          : {
              ...e,
              marcas: { ...e.marcas, [clave]: { tipo, base: e.bases[clave] ?? e.guardadas[clave], panel: false } },
            },
      );
    }
    setOcupado(null);
  }

  function comprobar(clave: ClaveHabilidad) {
    setOcupado("leer");
    lanzarLectura((e, nuevas) => {
      if (e === null) return desdeCero(null, nuevas);
      // A save that did arrive moves the copy to the stored revision, or its next save would meet a conflict.
      const llego = !sucia(e.copias[clave], nuevas[clave]);
      const copias = seguir(e, nuevas, llego ? clave : null);
      const marca = e.marcas[clave];
      return {
        ...e,
        guardadas: nuevas,
        copias,
        bases: llego ? sin(e.bases, clave) : e.bases,
        marcas: llego || !marca ? sin(e.marcas, clave) : { ...e.marcas, [clave]: { ...marca, panel: true } },
        guardadoRecien: llego ? { ...e.guardadoRecien, [clave]: true } : e.guardadoRecien,
      };
    });
  }

  function usarGuardada(clave: ClaveHabilidad) {
    setEstado((e) =>
      e === null
        ? e
        : {
            ...e,
            copias: { ...e.copias, [clave]: e.guardadas[clave] },
            bases: sin(e.bases, clave),
            marcas: sin(e.marcas, clave),
          },
    );
  }

  function conservarBorrador(clave: ClaveHabilidad) {
    setEstado((e) => {
      const marca = e?.marcas[clave];
      if (!e || !marca) return e;
      return {
        ...e,
        copias: { ...e.copias, [clave]: fusionar(marca.base, e.copias[clave], e.guardadas[clave]) },
        bases: { ...e.bases, [clave]: e.guardadas[clave] },
        marcas: sin(e.marcas, clave),
      };
    });
  }

  function recargar() {
    setCalendario("cargando");
    setTienda("cargando");
    lanzarExternas();
    if (algunaSucia) setPreguntaRecarga(true);
    else releer();
  }

  function releer() {
    setPreguntaRecarga(false);
    setOcupado("leer");
    lanzarLectura(desdeCero);
  }

  const usable = calendario === "cargando" ? null : calendarioUsable(calendario);
  const tiendaEstado = tienda === "cargando" ? null : tienda;
  const contexto = { calendario: usable, tienda: tiendaConocida(tiendaEstado) ? tiendaEstado : null };
  const nombre = (c: ClaveHabilidad) => t(`admin.habilidades.${c}.nombre`);
  const grupos = (n: number) => new Intl.NumberFormat(i18n.language).format(n);

  if (estado === null) {
    return (
      <section className="habilidades">
        {errorCarga ? (
          <div role="alert">
            <p>{t("admin.habilidades.errorCarga")}</p>
            <button type="button" onClick={releer}>
              {t("comun.reintentar")}
            </button>
          </div>
        ) : (
          <p role="status">{t("admin.habilidades.cargando")}</p>
        )}
      </section>
    );
  }

  return (
    <section className="habilidades" aria-busy={ocupado !== null}>
      <div className="habilidades-barra">
        <button type="button" disabled={ocupado !== null} onClick={recargar}>
          {t("admin.habilidades.recargar")}
        </button>
        {preguntaRecarga && (
          <div className="habilidades-confirmar" role="group">
            <span>{t("admin.habilidades.recargarDescarta")}</span>
            <button type="button" onClick={releer}>
              {t("admin.habilidades.descartarRecargar")}
            </button>
            <button type="button" onClick={() => setPreguntaRecarga(false)}>
              {t("admin.habilidades.seguirEditando")}
            </button>
          </div>
        )}
      </div>
      {errorCarga && <p role="alert">{t("admin.habilidades.errorCarga")}</p>}
      <div className="habilidades-tarjetas">
        {CLAVES_HABILIDAD.map((clave) => {
          const copia = estado.copias[clave];
          const guardada = estado.guardadas[clave];
          const marca = estado.marcas[clave];
          const esSucia = sucia(copia, guardada);
          const motivo = bloqueo(clave, copia, contexto);
          const puedeGuardar = ocupado === null && !errorCarga && !marca && esSucia && motivo === null;
          const accion = (a: string) => t("admin.habilidades.accionDe", { accion: a, habilidad: nombre(clave) });
          const soloLectura = errorCarga || marca !== undefined;
          return (
            <article key={clave} className="habilidad" data-habilidad={clave} aria-labelledby={`habilidad-${clave}`}>
              <header className="habilidad-cabecera">
                <h3 id={`habilidad-${clave}`}>{nombre(clave)}</h3>
                <span className="habilidad-chip">
                  {t(copia.enabled ? "admin.habilidades.activa" : "admin.habilidades.inactiva")}
                  {esSucia && ` · ${t("admin.habilidades.pendientes")}`}
                </span>
              </header>
              <p>{t(`admin.habilidades.${clave}.resumen`)}</p>
              <label
                className="habilidad-interruptor"
                title={t("admin.habilidades.interruptor", { habilidad: nombre(clave) })}
              >
                <input
                  type="checkbox"
                  role="switch"
                  checked={copia.enabled}
                  disabled={ocupado !== null || soloLectura}
                  aria-label={t("admin.habilidades.interruptor", { habilidad: nombre(clave) })}
                  onChange={(ev) => editar(clave, (h) => ({ ...h, enabled: ev.target.checked }))}
                />
                <span>{t("admin.habilidades.activar")}</span>
              </label>
              {!copia.enabled && <p className="habilidad-nota">{t("admin.habilidades.inactivaAyuda")}</p>}
              {clave === "agenda" && (
                <BloqueAgenda
                  copia={copia}
                  calendario={calendario}
                  usable={usable}
                  deshabilitado={soloLectura}
                  cambiar={(settings) => editar(clave, (h) => ({ ...h, settings }))}
                />
              )}
              {clave === "ecommerce" && (
                <BloqueEcommerce
                  copia={copia}
                  tienda={tienda}
                  vueltaTienda={vueltaTienda}
                  ventas={leerVentas}
                  deshabilitado={soloLectura}
                  cambiar={(settings) => editar(clave, (h) => ({ ...h, settings }))}
                />
              )}
              {clave === "crm" && <BloqueCrm enlace={puerto.enlaceCrm} ocupado={ocupado !== null} />}
              {clave === "seguimiento" && (
                <BloqueSeguimiento enlace={puerto.enlaceCrm} crmActivo={estado.copias.crm.enabled} />
              )}
              <button
                type="button"
                ref={(b) => {
                  botonesEditor.current[clave] = b;
                }}
                title={accion(t("admin.habilidades.editar"))}
                aria-expanded={editor === clave}
                onClick={() => setEditor((e) => (e === clave ? null : clave))}
              >
                {t("admin.habilidades.editar")}
              </button>
              {editor === clave && (
                <div
                  className="habilidad-editor"
                  role="group"
                  aria-label={t("admin.habilidades.tituloEditor", { habilidad: nombre(clave) })}
                  onKeyDown={(ev) => {
                    if (ev.key !== "Escape") return;
                    ev.preventDefault();
                    ev.stopPropagation();
                    setEditor(null);
                    botonesEditor.current[clave]?.focus();
                  }}
                >
                  <h4>{t("admin.habilidades.tituloEditor", { habilidad: nombre(clave) })}</h4>
                  <label>
                    <span>{t("admin.habilidades.instrucciones")}</span>
                    <textarea
                      rows={10}
                      autoFocus
                      readOnly={soloLectura}
                      value={copia.instructions}
                      aria-description={t("admin.habilidades.instruccionesAyuda")}
                      onChange={(ev) => editar(clave, (h) => ({ ...h, instructions: ev.target.value }))}
                    />
                  </label>
                  <small>{t("admin.habilidades.instruccionesAyuda")}</small>
                </div>
              )}
              {copia.instructions.length > MAXIMO_INSTRUCCIONES && (
                <p role="alert">
                  {t("admin.habilidades.largo", {
                    n: grupos(copia.instructions.length),
                    max: grupos(MAXIMO_INSTRUCCIONES),
                  })}
                </p>
              )}
              {motivo !== null &&
                motivo !== "admin.habilidades.largo" &&
                motivo !== "admin.habilidades.ecommerce.enlaceInvalido" && (
                  <p className="habilidad-bloqueo">{t(motivo)}</p>
                )}
              {marca && (
                <div className="habilidad-fallo">
                  <p role="alert">{t(`admin.habilidades.${marca.tipo}`)}</p>
                  {!marca.panel && (
                    <button type="button" disabled={ocupado !== null} onClick={() => comprobar(clave)}>
                      {t(
                        marca.tipo === "sinConfirmar"
                          ? "admin.habilidades.comprobarGuardado"
                          : "admin.habilidades.revisarGuardada",
                      )}
                    </button>
                  )}
                  {marca.panel && (
                    <div className="habilidad-comparar" data-comparar={clave}>
                      <p>{t("admin.habilidades.versionGuardada", { version: guardada.revision })}</p>
                      <p>{t(guardada.enabled ? "admin.habilidades.activa" : "admin.habilidades.inactiva")}</p>
                      <p>{t("admin.habilidades.instruccionesGuardadas")}</p>
                      <pre className="habilidad-guardadas">
                        {guardada.instructions === "" ? t("admin.habilidades.sinInstrucciones") : guardada.instructions}
                      </pre>
                      <p>{t("admin.habilidades.revisarAyuda")}</p>
                      <button type="button" onClick={() => usarGuardada(clave)}>
                        {t("admin.habilidades.usarGuardada")}
                      </button>
                      <button type="button" onClick={() => conservarBorrador(clave)}>
                        {t("admin.habilidades.conservarBorrador")}
                      </button>
                    </div>
                  )}
                </div>
              )}
              <footer className="habilidad-pie">
                <span role="status">
                  {estado.guardadoRecien[clave]
                    ? t("admin.habilidades.guardado")
                    : esSucia
                      ? t("admin.habilidades.pendientes")
                      : t("admin.habilidades.version", { version: copia.revision })}
                </span>
                <button
                  type="button"
                  disabled={!puedeGuardar}
                  title={accion(t("admin.habilidades.guardar"))}
                  onClick={() => void guardar(clave)}
                >
                  {t(ocupado === clave ? "admin.habilidades.guardando" : "admin.habilidades.guardar")}
                </button>
              </footer>
            </article>
          );
        })}
      </div>
    </section>
  );
}
