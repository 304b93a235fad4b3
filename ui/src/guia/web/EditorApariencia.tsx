// The chat's appearance: greeting, balloon, title, pictures, colours, layout and font size. Only what the owner
// changed is sent; the pictures are saved at once, apart from the rest.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { TipoIcono } from "../../nube/provision";
import type { PuertoWeb } from "./puertoWeb";
import {
  cambiosApariencia,
  CLAVES_COLOR,
  colorSeisDigitos,
  DISPOSICIONES,
  GLOBITO_MAX,
  hayCambios,
  largoGlobito,
  leerDisposicion,
  leerGlobito,
  leerLetra,
  letraEscrita,
  resolverColor,
  urlImagen,
  type AparienciaLeida,
  type ClaveColor,
  type Ediciones,
} from "./reglas";
import { CLAVE_RAZON, razonEnTexto, textoFallo } from "./textos";
import type { DatosVista, Vista } from "./VistaPrevia";

export interface PropsEditorApariencia {
  readonly puerto: PuertoWeb;
  readonly configurationId: string;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  readonly alSucio: (sucio: boolean) => void;
  readonly alVista: (datos: DatosVista | null) => void;
  readonly vista: Vista;
  readonly alCambiarVista: (v: Vista) => void;
}

type Lectura =
  | { readonly fase: "leyendo" }
  | { readonly fase: "fallo"; readonly clave: string }
  | { readonly fase: "lista"; readonly a: AparienciaLeida };
type Resultado = { readonly ok: boolean; readonly clave: string; readonly datos?: Record<string, unknown> } | null;
const CLAVE_ESTILO: Readonly<Record<TipoIcono, string>> = { icon: "icon_url", tooltip: "tooltip_icon_url" };

/** The edits that changed while a save ran: those the save did not carry. */
function restantes(actuales: Ediciones, enviadas: Ediciones): Ediciones {
  const colores = Object.fromEntries(
    Object.entries(actuales.colores ?? {}).filter(([k, v]) => enviadas.colores?.[k as ClaveColor] !== v),
  );
  const resto: Record<string, unknown> = {};
  for (const k of ["disposicion", "letra", "globito", "saludo", "titulo"] as const) {
    if (actuales[k] !== enviadas[k]) resto[k] = actuales[k];
  }
  return { ...resto, ...(Object.keys(colores).length > 0 && { colores }) };
}

export function EditorApariencia(p: PropsEditorApariencia) {
  const { puerto, configurationId, registrarFallo, alSucio, alVista } = p;
  const { t } = useTranslation();
  const [lectura, setLectura] = useState<Lectura>({ fase: "leyendo" });
  const [ed, setEd] = useState<Ediciones>({});
  const [textoLetra, setTextoLetra] = useState<string | null>(null);
  const [guardando, setGuardando] = useState(false);
  const [resultado, setResultado] = useState<Resultado>(null);
  const [imagenes, setImagenes] = useState<Partial<Record<TipoIcono, string | null>>>({});
  const [ocupada, setOcupada] = useState<{ tipo: TipoIcono; accion: "subir" | "quitar" } | null>(null);
  const [resImagen, setResImagen] = useState<Resultado>(null);
  const numero = useRef(0);
  const edVigente = useRef(ed);
  useEffect(() => {
    edVigente.current = ed;
  }, [ed]);
  const globito = useRef<HTMLTextAreaElement>(null);

  const leer = useCallback(
    (alLeer?: () => void) => {
      const mio = ++numero.current;
      void puerto.leerApariencia(configurationId).then(
        (r) => {
          if (mio !== numero.current) return;
          if (r.ok) {
            setLectura({ fase: "lista", a: r });
            alLeer?.();
            return;
          }
          registrarFallo("web_apariencia", r.motivo);
          setLectura({ fase: "fallo", clave: textoFallo(r.clase, "activacion.web.apariencia.lecturaFallo") });
        },
        (e: unknown) => {
          if (mio !== numero.current) return;
          registrarFallo("web_apariencia", e);
          setLectura({ fase: "fallo", clave: "activacion.web.apariencia.lecturaFallo" });
        },
      );
    },
    [puerto, configurationId, registrarFallo],
  );
  useEffect(() => leer(), [leer]);

  const leida = lectura.fase === "lista" ? lectura.a : null;
  const cambios = useMemo(() => (leida ? cambiosApariencia(leida, ed) : {}), [leida, ed]);
  const sucio = hayCambios(cambios);
  // Told within the commit that shows the change: from a later effect, an Escape pressed at once would still find
  // the window clean and close it.
  useLayoutEffect(() => alSucio(sucio), [sucio, alSucio]);

  const estilosVista = useMemo(() => {
    if (!leida) return null;
    const e: Record<string, unknown> = { ...leida.estilos, ...ed.colores };
    if (ed.disposicion !== undefined) e.layout = ed.disposicion;
    if (ed.letra !== undefined && ed.letra !== null) e.font_size = ed.letra;
    if (ed.globito !== undefined) e.tooltip_message = ed.globito;
    for (const [tipo, url] of Object.entries(imagenes)) e[CLAVE_ESTILO[tipo as TipoIcono]] = url;
    return e;
  }, [leida, ed, imagenes]);
  const saludo = ed.saludo ?? leida?.saludo ?? "";
  const titulo = ed.titulo ?? (typeof leida?.estilos.chat_name === "string" ? leida.estilos.chat_name : "");
  useEffect(() => {
    alVista(estilosVista ? { estilos: estilosVista, saludo, titulo } : null);
  }, [estilosVista, saludo, titulo, alVista]);
  useEffect(() => () => alVista(null), [alVista]);

  useEffect(() => {
    if (p.vista === "globito") globito.current?.scrollIntoView?.({ block: "nearest" });
  }, [p.vista]);

  function editar(cambio: Ediciones, vista?: Vista): void {
    setEd((e) => ({ ...e, ...cambio, ...(cambio.colores && { colores: { ...e.colores, ...cambio.colores } }) }));
    if (!guardando) setResultado(null);
    if (vista) p.alCambiarVista(vista);
  }

  const largo = largoGlobito(ed.globito ?? leerGlobito(leida?.estilos.tooltip_message));
  const excedido = largo > GLOBITO_MAX;
  const puedeGuardar = sucio && !excedido && ocupada === null && !guardando;

  async function guardar(): Promise<void> {
    if (!puedeGuardar) return;
    const enviadas = ed;
    setGuardando(true);
    setResultado(null);
    try {
      const r = await puerto.guardarApariencia(cambios);
      if (r.ok) {
        setResultado({ ok: true, clave: "activacion.web.apariencia.guardado" });
        leer(() => {
          const quedan = restantes(edVigente.current, enviadas);
          setEd(quedan);
          if (quedan.letra === undefined) setTextoLetra(null);
        });
        return;
      }
      registrarFallo("web_apariencia", r.motivo);
      if (r.motivo.includes("tooltip_message admite hasta")) {
        setResultado({ ok: false, clave: "activacion.web.globito.excedido", datos: { max: GLOBITO_MAX } });
      } else if (r.motivo.includes("tooltip_message debe ser texto")) {
        setResultado({ ok: false, clave: "activacion.web.globito.noEsTexto" });
      } else {
        setResultado({ ok: false, clave: textoFallo(r.clase, "activacion.web.apariencia.guardadoFallo") });
      }
    } catch (e) {
      registrarFallo("web_apariencia", e);
      setResultado({ ok: false, clave: "activacion.web.apariencia.guardadoFallo" });
    } finally {
      setGuardando(false);
    }
  }

  async function imagen(tipo: TipoIcono, archivo: File | null): Promise<void> {
    const accion = archivo ? "subir" : "quitar";
    setOcupada({ tipo, accion });
    setResImagen(null);
    try {
      const r = archivo ? await puerto.subirImagen(tipo, archivo) : await puerto.quitarImagen(tipo);
      if (r.ok) {
        setImagenes((i) => ({ ...i, [tipo]: r.url }));
        setResImagen({
          ok: true,
          clave: archivo ? "activacion.web.imagenes.guardada" : "activacion.web.imagenes.quitada",
        });
        return;
      }
      const motivo = "razon" in r ? r.razon : r.motivo;
      registrarFallo("web_imagenes", motivo);
      const razon = "razon" in r ? r.razon : r.clase === "rechazado" ? razonEnTexto(r.motivo) : null;
      const propio = archivo ? "activacion.web.imagenes.fallo" : "activacion.web.imagenes.falloQuitar";
      setResImagen({
        ok: false,
        clave:
          razon && CLAVE_RAZON[razon]
            ? CLAVE_RAZON[razon]
            : "clase" in r && r.clase !== "imagen"
              ? textoFallo(r.clase, propio)
              : propio,
      });
    } catch (e) {
      registrarFallo("web_imagenes", e);
      setResImagen({
        ok: false,
        clave: archivo ? "activacion.web.imagenes.fallo" : "activacion.web.imagenes.falloQuitar",
      });
    } finally {
      setOcupada(null);
    }
  }

  if (lectura.fase === "leyendo") {
    return (
      <p className="guia-nota" role="status">
        {t("activacion.web.apariencia.leyendo")}
      </p>
    );
  }
  if (lectura.fase === "fallo") {
    return (
      <div className="guia-error" role="alert">
        <p>{t(lectura.clave)}</p>
        <button
          type="button"
          className="guia-boton"
          onClick={() => {
            setLectura({ fase: "leyendo" });
            leer();
          }}
        >
          {t("activacion.web.volverALeer")}
        </button>
      </div>
    );
  }
  const a = lectura.a;
  const estilos = estilosVista ?? a.estilos;
  const disposicion = ed.disposicion ?? leerDisposicion(a.estilos.layout);
  const imagenesBloqueadas = ocupada !== null || guardando;

  return (
    <div className="web-apariencia" data-editor="apariencia">
      <p className="guia-titulo-seccion">{t("activacion.web.apariencia.titulo")}</p>
      <label className="web-campo">
        <span>{t("activacion.web.apariencia.saludo")}</span>
        <textarea
          rows={2}
          maxLength={1000}
          value={saludo}
          onChange={(e) => editar({ saludo: e.target.value }, "chat")}
        />
      </label>
      <label className="web-campo">
        <span>{t("activacion.web.apariencia.globito")}</span>
        <textarea
          ref={globito}
          data-globito=""
          rows={2}
          value={ed.globito ?? leerGlobito(a.estilos.tooltip_message)}
          aria-invalid={excedido}
          onChange={(e) => editar({ globito: e.target.value }, "globito")}
        />
        <small data-contador="">{t("activacion.web.globito.contador", { n: largo, max: GLOBITO_MAX })}</small>
      </label>
      {excedido && (
        <p className="guia-advertencia" role="alert">
          {t("activacion.web.globito.excedido", { max: GLOBITO_MAX })}
        </p>
      )}
      <label className="web-campo">
        <span>{t("activacion.web.apariencia.tituloChat")}</span>
        <input
          type="text"
          maxLength={80}
          value={titulo}
          placeholder={t("activacion.web.apariencia.tituloVacio")}
          onChange={(e) => editar({ titulo: e.target.value }, "chat")}
        />
      </label>
      <div className="web-imagenes">
        {(["icon", "tooltip"] as const).map((tipo) => {
          const url = tipo in imagenes ? imagenes[tipo] : urlImagen(a.estilos[CLAVE_ESTILO[tipo]]);
          return (
            <div key={tipo} className="web-imagen" data-imagen={tipo}>
              <span>{t(`activacion.web.imagenes.${tipo}`)}</span>
              {url ? (
                <img src={url} alt="" width={48} height={48} />
              ) : (
                <span aria-hidden="true">{tipo === "icon" ? "🤖" : "👋"}</span>
              )}
              <label className={`guia-boton${imagenesBloqueadas ? " deshabilitado" : ""}`}>
                {ocupada?.tipo === tipo && ocupada.accion === "subir"
                  ? t("activacion.web.imagenes.subiendo")
                  : t(url ? "activacion.web.imagenes.cambiar" : "activacion.web.imagenes.subir")}
                <input
                  type="file"
                  accept="image/*"
                  className="web-archivo"
                  disabled={imagenesBloqueadas}
                  onChange={(e) => {
                    const archivo = e.target.files?.[0] ?? null;
                    e.target.value = "";
                    if (archivo) void imagen(tipo, archivo);
                  }}
                />
              </label>
              {url && (
                <button
                  type="button"
                  className="guia-boton"
                  disabled={imagenesBloqueadas}
                  onClick={() => void imagen(tipo, null)}
                >
                  {ocupada?.tipo === tipo && ocupada.accion === "quitar"
                    ? t("activacion.web.imagenes.quitando")
                    : t("activacion.web.imagenes.quitar")}
                </button>
              )}
            </div>
          );
        })}
        {resImagen && (
          <p
            className={resImagen.ok ? "guia-nota" : "guia-advertencia"}
            role={resImagen.ok ? "status" : "alert"}
            data-resultado-imagen=""
          >
            {t(resImagen.clave)}
          </p>
        )}
        <p className="guia-nota">{t("activacion.web.imagenes.recomendacion")}</p>
        <p className="guia-nota">{t("activacion.web.imagenes.ayuda")}</p>
      </div>
      <div className="web-colores">
        {CLAVES_COLOR.filter((c) => !(c === "header_bg" && disposicion === 2)).map((c) => (
          <label key={c} className="web-color">
            <input
              type="color"
              data-color={c}
              value={colorSeisDigitos(resolverColor(c, estilos[c]))}
              onChange={(e) => editar({ colores: { [c]: e.target.value } })}
            />
            <span>{t(`activacion.web.colores.${c}`)}</span>
          </label>
        ))}
      </div>
      <div className="web-disposiciones" role="group" aria-label={t("activacion.web.apariencia.disposicion")}>
        {DISPOSICIONES.map((d) => (
          <button key={d} type="button" aria-pressed={disposicion === d} onClick={() => editar({ disposicion: d })}>
            {t(`activacion.web.disposicion.${d}`)}
          </button>
        ))}
      </div>
      <label className="web-campo">
        <span>{t("activacion.web.apariencia.letra")}</span>
        <input
          type="number"
          min={10}
          max={24}
          data-letra=""
          value={textoLetra ?? String(leerLetra(a.estilos.font_size))}
          onChange={(e) => {
            setTextoLetra(e.target.value);
            editar({ letra: letraEscrita(e.target.value) });
          }}
        />
      </label>
      <button
        type="button"
        className="guia-boton guia-primario"
        disabled={!puedeGuardar}
        onClick={() => void guardar()}
      >
        {t(guardando ? "activacion.web.guardando" : "activacion.web.apariencia.guardar")}
      </button>
      {resultado && (
        <p
          className={resultado.ok ? "guia-nota" : "guia-advertencia"}
          role={resultado.ok ? "status" : "alert"}
          data-resultado=""
        >
          {t(resultado.clave, resultado.datos)}
        </p>
      )}
    </div>
  );
}
