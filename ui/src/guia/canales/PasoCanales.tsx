// The activation guide's channels step: which channels reach the business, the windows that connect them, the
// assignment of a freshly linked WhatsApp to the agent, and the disconnection of WhatsApp.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { SITIO_DEL_FABRICANTE, type PuertoCanal } from "../../datos/agentes";
import { conLimite, LIMITE_ESTADO_CANAL_MS } from "../../marco/avance";
import { Dialogo } from "../../marco/Dialogo";
import type { ContextoPaso } from "../Guia";
import type { OperacionesVinculo } from "../puertoCanal";
import type { PaginaMeta as PaginaCloud, PerdidaMeta as PerdidaCloud, PuertoMeta } from "../../nube/meta";
import type { PuertoSocial } from "../../nube/redes";
import { VentanaMeta } from "../meta/VentanaMeta";
import { SeccionRedes } from "../redes/SeccionRedes";
import { useUltimo } from "../ultimo";
import { leerPerfil, SIN_TROPIEZOS, tropezar, type Perfil, type Tropiezos } from "../vinculo";
import { TarjetaPerfil, VentanaWhatsapp } from "../VentanaWhatsapp";
import type { PuertoWeb } from "../web/puertoWeb";
import { VentanaWeb } from "../web/VentanaWeb";
import { desconectar, type EstadoDesconexion, type OperacionesDesconexion } from "./desconexion";
import {
  baldosas,
  lecturaWhatsapp,
  registroPaso,
  type ClaveCanal,
  type LecturaCanales,
  type PaginaMeta as PaginaBaldosa,
  type Plataforma,
} from "./lectura";
import "./canales.css";

export const CIERRE_TRAS_VINCULAR_MS = 1_400;
/** The profile is asked again while it has no photo: the phone sends it a little after the link. */
export const INTENTOS_PERFIL = 4;
export const PAUSA_PERFIL_MS = 1_500;

export interface PropsPasoCanales {
  readonly contexto: ContextoPaso;
  readonly operaciones: OperacionesVinculo;
  readonly estadoTransporte: () => Promise<unknown>;
  readonly dueno: PuertoCanal;
  readonly desconexion: OperacionesDesconexion;
  /** Opens an address in the system's browser; without it the Meta tiles cannot be opened. */
  readonly abrirEnlace?: (url: string) => void;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  /** The web chat widget's services; without them the web tile cannot be opened. */
  readonly web?: PuertoWeb;
  /** The cloud's Meta pages: with it the Instagram and Facebook tiles open the Meta window. */
  readonly meta?: PuertoMeta;
  /** The cloud's LinkedIn and TikTok connections, shown under the tiles. */
  readonly social?: PuertoSocial;
}

type Estado =
  { readonly fase: "leyendo" } | { readonly fase: "fallo" } | { readonly fase: "lista"; readonly l: LecturaCanales };

const NOMBRE_CANAL: Readonly<Record<ClaveCanal, string>> = {
  whatsapp: "WhatsApp",
  instagram: "Instagram",
  facebook: "Facebook",
  web: "",
};
const SITIO_VISIBLE = SITIO_DEL_FABRICANTE.replace(/^https:\/\/(www\.)?/, "");

export function PasoCanales(props: PropsPasoCanales) {
  const { operaciones, estadoTransporte, dueno, desconexion, abrirEnlace, registrarFallo, web, meta, social } = props;
  const { t } = useTranslation();
  const [estado, setEstado] = useState<Estado>({ fase: "leyendo" });
  const [abierta, setAbierta] = useState(false);
  // The guide remounts this step when it comes back from a session renewal asked by the web window.
  const [webAbierta, setWebAbierta] = useState(() => props.contexto.abrirAlEntrar === "web" && web !== undefined);
  // A Meta window waiting for a renewed session opens again on entry, only with a Meta port.
  const [ventanaMeta, setVentanaMeta] = useState<Plataforma | null>(() => {
    const pedida = props.contexto.abrirAlEntrar;
    return meta && (pedida === "instagram" || pedida === "facebook") ? pedida : null;
  });
  const [tropiezos, setTropiezos] = useState<Tropiezos>(SIN_TROPIEZOS);
  const [adopcionFallo, setAdopcionFallo] = useState(false);
  const [perfil, setPerfil] = useState<Perfil | null>(null);
  const [baja, setBaja] = useState<EstadoDesconexion>({ estado: "quieto" });
  const numero = useRef(0);
  const numeroBaja = useRef(0);
  const ctx = useUltimo(props.contexto);
  const listoAvisado = useRef<boolean | null>(null);

  const mostrar = useCallback(
    (l: LecturaCanales) => {
      setEstado({ fase: "lista", l });
      const { listo } = registroPaso(l);
      if (listoAvisado.current !== listo) {
        listoAvisado.current = listo;
        ctx.current.onCambio();
      }
    },
    [ctx],
  );

  const revisar = useCallback(() => {
    const mio = ++numero.current;
    void Promise.all([conLimite(estadoTransporte(), LIMITE_ESTADO_CANAL_MS), dueno.leer()]).then(
      ([transporte, fila]) => {
        if (mio !== numero.current) return;
        const l: LecturaCanales = { whatsapp: lecturaWhatsapp(transporte), dueno: fila, paginas: null };
        mostrar(l);
        if (!meta) return;
        void meta.paginas().then(
          (p) => {
            if (mio !== numero.current || !p.ok) return;
            mostrar({ ...l, paginas: paginasDeBaldosas(p.paginas, p.perdidas) });
          },
          () => undefined,
        );
      },
      (fallo: unknown) => {
        if (mio !== numero.current) return;
        registrarFallo("activacion_canales_leer", fallo);
        setEstado({ fase: "fallo" });
      },
    );
  }, [estadoTransporte, dueno, registrarFallo, meta, mostrar]);

  useEffect(() => revisar(), [revisar]);

  // A channel window waiting for a renewed session: the web and Meta windows opened with the step; the others are
  // only acknowledged, never replayed on a later entry.
  const pedidaAlEntrar = props.contexto.abrirAlEntrar;
  useEffect(() => {
    if (pedidaAlEntrar !== null) ctx.current.alAbrirAtendido();
  }, [pedidaAlEntrar, ctx]);

  const lectura = estado.fase === "lista" ? estado.l : null;
  const activo = lectura?.whatsapp === "vinculado";
  useEffect(() => {
    if (!activo || abierta) return;
    let vivo = true;
    let reloj: ReturnType<typeof setTimeout> | null = null;
    const pedir = (intento: number): void => {
      void operaciones
        .perfil()
        .then(leerPerfil, () => null)
        .then((p) => {
          if (!vivo) return;
          if (p) setPerfil(p);
          if (!p?.foto && intento + 1 < INTENTOS_PERFIL) reloj = setTimeout(() => pedir(intento + 1), PAUSA_PERFIL_MS);
        });
    };
    pedir(0);
    return () => {
      vivo = false;
      if (reloj !== null) clearTimeout(reloj);
    };
  }, [activo, abierta, operaciones]);

  const adoptar = useCallback(async (): Promise<boolean> => {
    try {
      const agente = await ctx.current.asegurarAgente();
      await dueno.vincular(agente.id);
      setAdopcionFallo(false);
      return true;
    } catch (fallo) {
      registrarFallo("activacion_canales_adoptar", fallo);
      setAdopcionFallo(true);
      return false;
    } finally {
      ctx.current.onCambio();
    }
  }, [dueno, ctx, registrarFallo]);

  const cierre = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (cierre.current !== null && clearTimeout(cierre.current)), []);

  const alVincular = useCallback(() => {
    setTropiezos(SIN_TROPIEZOS);
    setAdopcionFallo(false);
    revisar();
    void adoptar().then((ok) => {
      revisar();
      if (!ok) return;
      cierre.current = setTimeout(() => {
        setAbierta(false);
        ctx.current.continuar(t("activacion.guia.guardado.whatsapp"));
      }, CIERRE_TRAS_VINCULAR_MS);
    });
  }, [adoptar, revisar, ctx, t]);

  async function correrBaja(): Promise<void> {
    const mia = ++numeroBaja.current;
    setBaja({ estado: "desconectando" });
    const fin = await desconectar(desconexion, (fallo) => registrarFallo("activacion_canales_desconectar", fallo));
    if (mia !== numeroBaja.current) return;
    setBaja(fin);
    if (fin.estado === "listo" || fin.estado === "a_medias") revisar();
    ctx.current.onCambio();
  }

  function cerrarBaja(): void {
    if (baja.estado === "desconectando") return;
    setBaja({ estado: "quieto" });
  }

  function abrir(canal: ClaveCanal): void {
    if (canal === "whatsapp") setAbierta(true);
    else if (canal === "web") setWebAbierta(web !== undefined);
    else if (meta) setVentanaMeta(canal);
    else abrirEnlace?.(SITIO_DEL_FABRICANTE);
  }

  const registro = lectura ? registroPaso(lectura) : null;
  const lista = lectura ? baldosas(lectura) : [];

  return (
    <div className="guia-canales">
      <div className="canales-vias">
        <label className="canales-via">
          <input type="radio" checked readOnly />
          <span>
            <strong>{t("activacion.canales.vias.api.titulo")}</strong>
            <small>{t("activacion.canales.vias.api.detalle")}</small>
          </span>
        </label>
        <div className="canales-via" title={t("activacion.afuera.cloudApi")}>
          <span>
            <strong>{t("activacion.canales.vias.meta.titulo")}</strong>
            <small>{t("activacion.canales.vias.meta.detalle")}</small>
          </span>
          <button
            type="button"
            className="guia-enlace"
            disabled={!abrirEnlace}
            onClick={() => abrirEnlace?.(SITIO_DEL_FABRICANTE)}
          >
            {SITIO_VISIBLE}
          </button>
        </div>
      </div>
      <p className="guia-nota">{t("activacion.afuera.otrosProveedores")}</p>
      <p className="guia-titulo-seccion">{t("activacion.canales.titulo")}</p>
      {estado.fase === "leyendo" && (
        <p className="guia-nota" role="status">
          {t("activacion.canales.leyendo")}
        </p>
      )}
      {estado.fase === "fallo" && (
        <div className="guia-error" role="alert">
          <p>{t("activacion.canales.fallo")}</p>
        </div>
      )}
      {lectura && (
        <div className="guia-baldosas">
          {lista.map((b) => {
            const deshabilitada = b.canal === "web" ? !web : b.canal !== "whatsapp" && !abrirEnlace && !meta;
            const insignia =
              (b.canal === "web" && web) ||
              (b.estado === "no_disponible" && meta && (b.canal === "instagram" || b.canal === "facebook"))
                ? "activacion.canales.insignia.noConectado"
                : `activacion.canales.insignia.${b.estado}`;
            return (
              <div key={b.canal} className="canales-baldosa-caja">
                <button
                  type="button"
                  className="guia-baldosa"
                  data-canal={b.canal}
                  data-estado={b.estado}
                  disabled={deshabilitada}
                  onClick={() => abrir(b.canal)}
                >
                  <span className={`guia-logo guia-logo-${b.canal}`} aria-hidden="true" />
                  <span>{b.canal === "web" ? t("activacion.canales.nombreWeb") : NOMBRE_CANAL[b.canal]}</span>
                  <span className="guia-insignia" data-estado={b.estado}>
                    {t(insignia)}
                  </span>
                </button>
                {b.canal === "whatsapp" && b.estado === "activo" && (
                  <button
                    type="button"
                    className="guia-enlace canales-desconectar"
                    disabled={baja.estado === "desconectando"}
                    onClick={() => setBaja({ estado: "confirmando" })}
                  >
                    {t("activacion.desconectar.accion")}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
      {activo && !abierta && <TarjetaPerfil perfil={perfil} />}
      {registro && (
        <p className="guia-nota" data-listo={registro.listo ? "si" : "no"}>
          {registro.listo ? t("activacion.canales.listo") : t(registro.bloqueo ?? "")}
        </p>
      )}
      {adopcionFallo && (
        <div className="guia-error" role="alert">
          <p>{t("activacion.canales.adopcionFallo")}</p>
          <button type="button" className="guia-boton" onClick={() => void adoptar().then((ok) => ok && revisar())}>
            {t("activacion.whatsapp.volverAIntentar")}
          </button>
        </div>
      )}
      {lista.map(
        (b) =>
          b.advertencia && (
            <p key={b.canal} className="guia-advertencia" data-advertencia={b.canal}>
              {t(b.advertencia.clave, b.advertencia.datos)}
            </p>
          ),
      )}
      {estado.fase === "fallo" && (
        <button
          type="button"
          className="guia-boton"
          onClick={() => {
            setEstado({ fase: "leyendo" });
            revisar();
          }}
        >
          {t("activacion.canales.revisar")}
        </button>
      )}
      {social && <SeccionRedes puerto={social} irACuenta={() => ctx.current.irACuenta()} />}
      {registro?.listo && (
        <button type="button" className="guia-boton guia-primario" onClick={() => ctx.current.continuar()}>
          {t("activacion.guia.canalesContinuar")}
        </button>
      )}
      {abierta && (
        <VentanaWhatsapp
          operaciones={operaciones}
          tropiezos={tropiezos}
          alTropezar={() => setTropiezos(tropezar)}
          alVincular={alVincular}
          cerrar={() => {
            setAbierta(false);
            revisar();
          }}
        />
      )}
      {webAbierta && web && (
        <VentanaWeb
          puerto={web}
          registrarFallo={registrarFallo}
          cerrar={() => {
            setWebAbierta(false);
            revisar();
          }}
          irACuenta={() => {
            setWebAbierta(false);
            ctx.current.irACuenta("web");
          }}
        />
      )}
      {meta && ventanaMeta && (
        <VentanaMeta
          puerto={meta}
          plataforma={ventanaMeta}
          alVincular={revisar}
          registrarFallo={registrarFallo}
          irACuenta={() => ctx.current.irACuenta(ventanaMeta)}
          cerrar={() => {
            setVentanaMeta(null);
            revisar();
          }}
        />
      )}
      {baja.estado !== "quieto" && (
        <VentanaDesconexion estado={baja} alConfirmar={() => void correrBaja()} alCerrar={cerrarBaja} />
      )}
    </div>
  );
}

/** The Meta pages and losses as the tiles read them. */
function paginasDeBaldosas(
  paginas: readonly PaginaCloud[],
  perdidas: readonly PerdidaCloud[],
): NonNullable<LecturaCanales["paginas"]> {
  return {
    paginas: paginas.flatMap((p): PaginaBaldosa[] =>
      p.plataforma
        ? [
            {
              id: p.pageId,
              nombre: p.pageName,
              plataforma: p.plataforma,
              activa: p.activa,
              descartada: p.elegida === false,
              reconectar: p.reconectar,
            },
          ]
        : [],
    ),
    perdidas: perdidas.map((p) => ({
      pagina: p.pageName.trim() === "" ? p.pageId : p.pageName,
      plataforma: p.plataforma,
    })),
  };
}

function VentanaDesconexion({
  estado,
  alConfirmar,
  alCerrar,
}: {
  estado: Exclude<EstadoDesconexion, { estado: "quieto" }>;
  alConfirmar: () => void;
  alCerrar: () => void;
}) {
  const { t } = useTranslation();
  const preguntando = estado.estado === "confirmando" || estado.estado === "desconectando";
  return (
    <Dialogo
      titulo={t("activacion.desconectar.titulo")}
      alerta
      ocupado={estado.estado === "desconectando"}
      alCerrar={alCerrar}
      className="canales-desconexion"
    >
      <div data-desconexion={estado.estado}>
        {preguntando && (
          <>
            <p>{t("activacion.desconectar.pregunta")}</p>
            <ul>
              <li>{t("activacion.desconectar.consecuencias.qr")}</li>
              <li>{t("activacion.desconectar.consecuencias.mensajes")}</li>
              <li>{t("activacion.desconectar.consecuencias.agente")}</li>
              <li>{t("activacion.desconectar.consecuencias.conversaciones")}</li>
            </ul>
          </>
        )}
        {estado.estado === "desconectando" && <p role="status">{t("activacion.desconectar.desconectando")}</p>}
        {estado.estado === "listo" && (
          <p role="status">
            {t(
              estado.logoutConfirmado
                ? "activacion.desconectar.listo.confirmado"
                : "activacion.desconectar.listo.sinConfirmar",
            )}
          </p>
        )}
        {estado.estado === "a_medias" && <p role="alert">{t("activacion.desconectar.aMedias")}</p>}
        {estado.estado === "fallo" && (
          <p role="alert">
            {t(estado.canalVivo ? "activacion.desconectar.falloCanalVivo" : "activacion.desconectar.fallo")}
            {estado.detalle !== "" && <span data-detalle=""> ({estado.detalle})</span>}
          </p>
        )}
      </div>
      <div className="dialogo-botones">
        {preguntando ? (
          <>
            <button
              type="button"
              className="guia-boton"
              data-foco-inicial=""
              disabled={estado.estado === "desconectando"}
              onClick={alCerrar}
            >
              {t("activacion.desconectar.no")}
            </button>
            <button
              type="button"
              className="guia-boton canales-peligro"
              disabled={estado.estado === "desconectando"}
              onClick={alConfirmar}
            >
              {t(estado.estado === "desconectando" ? "activacion.desconectar.enCurso" : "activacion.desconectar.si")}
            </button>
          </>
        ) : (
          <button type="button" className="guia-boton guia-primario" data-foco-inicial="" onClick={alCerrar}>
            {t("activacion.desconectar.cerrar")}
          </button>
        )}
      </div>
    </Dialogo>
  );
}
