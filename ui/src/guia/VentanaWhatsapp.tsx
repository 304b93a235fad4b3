// The window that links the business's WhatsApp to this computer, by QR or by a pairing code typed on the phone.
// It asks the channel for a QR or a code, polls its state every 2 s while there is something to wait for, and
// tells the host once when the account is linked.

import { memo, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { textoDeFallo } from "../datos/nucleo";
import { unaVezVisible } from "../datos/visible";
import { Dialogo } from "../marco/Dialogo";
import type { OperacionesVinculo } from "./puertoCanal";
import { useUltimo } from "./ultimo";
import {
  caminoQr,
  CERRADO,
  codigoVisible,
  enModoCodigo,
  esTropiezo,
  leerEstadoVinculo,
  leerPedidoCodigo,
  leerPerfil,
  numeroLimpio,
  PERIODO_SONDEO_MS,
  SEGUNDOS_DEMORA,
  siguiente,
  sondea,
  type Perfil,
  type Tropiezos,
  type Ventana,
} from "./vinculo";

const INTENTOS_PERFIL = 4;
const PAUSA_PERFIL_MS = 1_500;

export interface PropsVentanaWhatsapp {
  readonly operaciones: OperacionesVinculo;
  readonly tropiezos: Tropiezos;
  readonly alTropezar: () => void;
  /** Once, when the account first shows as linked. */
  readonly alVincular: () => void;
  readonly cerrar: () => void;
}

function subtitulo(v: Ventana): string {
  if (esTropiezo(v)) return "activacion.whatsapp.estado.tropiezo";
  if (enModoCodigo(v)) return `activacion.whatsapp.codigo.estado.${v.tipo}`;
  return `activacion.whatsapp.estado.${v.tipo}`;
}

function textoMotivo(motivo: string): string {
  return ["numero_invalido", "ya_vinculado", "vencido"].includes(motivo)
    ? `activacion.whatsapp.codigo.motivo.${motivo}`
    : "activacion.whatsapp.codigo.motivo.otro";
}

export function VentanaWhatsapp({ operaciones, tropiezos, alTropezar, alVincular, cerrar }: PropsVentanaWhatsapp) {
  const { t } = useTranslation();
  const [ventana, setVentana] = useState<Ventana>(CERRADO);
  const [perfil, setPerfil] = useState<Perfil | null>(null);
  const [numero, setNumero] = useState("");
  // Counts the polls, so that an answer that leaves the state as it was still arms the next poll.
  const [sondeos, setSondeos] = useState(0);
  const generacion = useRef(0);
  const vinculando = useRef(false);
  const modoCodigo = useRef(false);
  const recordado = useRef<string | null>(null);
  const vigente = useUltimo(ventana);
  const avisos = useUltimo({ alTropezar, alVincular, operaciones });

  /** Applies `f` to the state only while `gen` is still the latest action. */
  const aplicar = useCallback((gen: number, f: (v: Ventana) => Ventana) => {
    if (gen === generacion.current) setVentana(f);
  }, []);

  const generar = useCallback(() => {
    const gen = ++generacion.current;
    vinculando.current = true;
    setVentana({ tipo: "pidiendo" });
    operaciones.vincular().then(
      (r) => aplicar(gen, (v) => siguiente(v, leerEstadoVinculo(r))),
      (e: unknown) => aplicar(gen, () => ({ tipo: "fallo", detalle: textoDeFallo(e) })),
    );
  }, [operaciones, aplicar]);

  const reiniciarQr = useCallback(() => {
    modoCodigo.current = false;
    const gen = ++generacion.current;
    setVentana({ tipo: "pidiendo" });
    void operaciones
      .cancelar()
      .catch(() => undefined)
      .then(() => {
        if (gen === generacion.current) generar();
      });
  }, [operaciones, generar]);

  const pedirCodigo = useCallback(
    (escrito: string) => {
      const gen = ++generacion.current;
      const limpio = numeroLimpio(escrito);
      if (limpio === null) {
        setVentana({ tipo: "numero", motivo: "numero_invalido" });
        return;
      }
      recordado.current = limpio;
      vinculando.current = true;
      modoCodigo.current = true;
      setVentana({ tipo: "codigo_pedido", sinCodigo: 0, demorado: false });
      operaciones.pedirCodigo(limpio).then(
        (r) => {
          const motivo = leerPedidoCodigo(r);
          if (motivo !== null) aplicar(gen, () => ({ tipo: "numero", motivo }));
        },
        (e: unknown) => aplicar(gen, () => ({ tipo: "fallo", detalle: textoDeFallo(e) })),
      );
    },
    [operaciones, aplicar],
  );

  const nuevoCodigo = (): void => {
    if (recordado.current !== null) pedirCodigo(recordado.current);
    else {
      ++generacion.current;
      setVentana({ tipo: "numero", motivo: null });
    }
  };

  const usarCodigo = (): void => {
    ++generacion.current;
    setVentana({ tipo: "numero", motivo: null });
  };

  const cancelar = (): void => {
    ++generacion.current;
    setVentana(CERRADO);
    if (vinculando.current) {
      vinculando.current = false;
      modoCodigo.current = false;
      operaciones.cancelar().catch(() => undefined);
    }
  };

  const usarQr = (): void => {
    if (modoCodigo.current) reiniciarQr();
    else generar();
  };

  // Polling: one shot at a time, re-armed by every new state that still waits for the channel.
  useEffect(() => {
    if (!sondea(ventana)) return;
    const gen = generacion.current;
    return unaVezVisible(() => {
      avisos.current.operaciones
        .qr()
        .then(
          (r) => aplicar(gen, (v) => siguiente(v, leerEstadoVinculo(r))),
          (e: unknown) => aplicar(gen, () => ({ tipo: "fallo", detalle: textoDeFallo(e) })),
        )
        .finally(() => setSondeos((n) => n + 1));
    }, PERIODO_SONDEO_MS);
  }, [ventana, sondeos, aplicar, avisos]);

  // Stumbles are counted on entry only; a linked account is reported once and its profile asked for.
  const anterior = useRef<Ventana>(ventana);
  useEffect(() => {
    const previa = anterior.current;
    anterior.current = ventana;
    if (esTropiezo(ventana) && !esTropiezo(previa)) avisos.current.alTropezar();
    if (ventana.tipo === "vinculado" && previa.tipo !== "vinculado") {
      avisos.current.alVincular();
    }
  }, [ventana, avisos]);

  const linked = ventana.tipo === "vinculado";
  useEffect(() => {
    if (!linked) return;
    let vivo = true;
    let parar: (() => void) | null = null;
    const pedir = (intento: number): void => {
      void avisos.current.operaciones
        .perfil()
        .then(leerPerfil, () => null)
        .then((p) => {
          if (!vivo) return;
          if (p) setPerfil(p);
          if ((p === null || p.foto === null) && intento + 1 < INTENTOS_PERFIL) {
            parar = unaVezVisible(() => pedir(intento + 1), PAUSA_PERFIL_MS);
          }
        });
    };
    pedir(0);
    return () => {
      vivo = false;
      parar?.();
    };
  }, [linked, avisos]);

  // Going away while linking is under way (and not done) cancels it at the channel.
  useEffect(
    () => () => {
      if (vinculando.current && vigente.current.tipo !== "vinculado") {
        avisos.current.operaciones.cancelar().catch(() => undefined);
      }
    },
    [avisos, vigente],
  );

  const codigo = enModoCodigo(ventana);
  const permanente = tropiezos.permanente;
  const reintento =
    !permanente &&
    (esTropiezo(ventana) || ventana.tipo === "sin_canal" || (ventana.tipo === "esperando" && ventana.demorado));

  return (
    <Dialogo
      titulo={t("activacion.whatsapp.titulo")}
      alCerrar={cerrar}
      cierraConFondo={ventana.tipo === "cerrado" || ventana.tipo === "vinculado"}
      className="guia-whatsapp"
    >
      <button type="button" className="guia-cerrar" aria-label={t("comun.cerrar")} onClick={cerrar}>
        ×
      </button>
      <p className="guia-subtitulo" data-estado={ventana.tipo}>
        {t(subtitulo(ventana))}
      </p>
      {ventana.tipo !== "vinculado" && (
        <ol className="guia-instrucciones">
          <li>{t("activacion.whatsapp.pasos.abrir")}</li>
          <li>{t("activacion.whatsapp.pasos.menu")}</li>
          {codigo ? (
            <>
              <li>{t("activacion.whatsapp.codigo.pasos.vincular")}</li>
              <li>{t("activacion.whatsapp.codigo.pasos.escribir")}</li>
            </>
          ) : (
            <li>{t("activacion.whatsapp.pasos.vincular")}</li>
          )}
        </ol>
      )}
      <div className="guia-whatsapp-cuerpo">
        {ventana.tipo === "cerrado" && (
          <>
            <p>{t("activacion.whatsapp.cuandoListo")}</p>
            <button type="button" className="guia-boton guia-primario guia-grande" onClick={generar}>
              {t("activacion.whatsapp.generar")}
            </button>
          </>
        )}
        {ventana.tipo === "pidiendo" && <p>{t("activacion.whatsapp.abriendo")}</p>}
        {ventana.tipo === "esperando" && (
          <p className={ventana.demorado ? "guia-advertencia" : undefined}>
            {ventana.demorado
              ? t("activacion.whatsapp.demorado", { segundos: SEGUNDOS_DEMORA })
              : t("activacion.whatsapp.esperandoCodigo")}
          </p>
        )}
        {(ventana.tipo === "vigente" || ventana.tipo === "expirado") && (
          <>
            {ventana.tipo === "vigente" ? (
              <>
                <DibujoQr
                  lado={ventana.lado}
                  modulos={ventana.modulos}
                  etiqueta={t("activacion.whatsapp.qrEtiqueta")}
                />
                <p className="guia-nota">{t("activacion.whatsapp.renovacion")}</p>
              </>
            ) : (
              <p className="guia-advertencia">
                {ventana.demorado
                  ? t("activacion.whatsapp.expirado.sinRelevo", { segundos: SEGUNDOS_DEMORA })
                  : t("activacion.whatsapp.expirado.esperandoRelevo")}
              </p>
            )}
            <div className="guia-botones">
              <Boton clave="activacion.whatsapp.actualizarQr" alPulsar={reiniciarQr} />
              <Boton clave="activacion.whatsapp.usarCodigo" alPulsar={usarCodigo} />
              <Boton clave="comun.cancelar" alPulsar={cancelar} />
            </div>
          </>
        )}
        {ventana.tipo === "numero" && (
          <form
            className="guia-numero"
            onSubmit={(e) => {
              e.preventDefault();
              if (numero.trim() !== "") pedirCodigo(numero);
            }}
          >
            <label htmlFor="guia-numero">{t("activacion.whatsapp.codigo.numeroEtiqueta")}</label>
            <input
              id="guia-numero"
              type="tel"
              autoFocus
              placeholder="50688887777"
              value={numero}
              onChange={(e) => setNumero(e.target.value)}
            />
            {ventana.motivo !== null && <p className="guia-advertencia">{t(textoMotivo(ventana.motivo))}</p>}
            <div className="guia-botones">
              <button type="submit" className="guia-boton guia-primario" disabled={numero.trim() === ""}>
                {t("activacion.whatsapp.codigo.obtener")}
              </button>
              <Boton clave="activacion.whatsapp.codigo.usarQr" alPulsar={usarQr} />
              <Boton clave="comun.cancelar" alPulsar={cancelar} />
            </div>
          </form>
        )}
        {ventana.tipo === "codigo_pedido" && (
          <>
            <p className={ventana.demorado ? "guia-advertencia" : undefined}>
              {ventana.demorado
                ? t("activacion.whatsapp.codigo.demorado", { segundos: SEGUNDOS_DEMORA })
                : t("activacion.whatsapp.codigo.pidiendo")}
            </p>
            {ventana.demorado && <Boton clave="activacion.whatsapp.codigo.nuevo" alPulsar={nuevoCodigo} />}
          </>
        )}
        {ventana.tipo === "codigo" && (
          <>
            <p className="guia-codigo" data-codigo="">
              {codigoVisible(ventana.codigo)}
            </p>
            <p className="guia-nota">{t("activacion.whatsapp.codigo.vigencia")}</p>
            <div className="guia-botones">
              <Boton clave="activacion.whatsapp.codigo.nuevo" alPulsar={nuevoCodigo} />
              <Boton clave="comun.cancelar" alPulsar={cancelar} />
            </div>
          </>
        )}
        {ventana.tipo === "codigo_fallo" && (
          <>
            <p className="guia-advertencia">{t(textoMotivo(ventana.motivo))}</p>
            <div className="guia-botones">
              <Boton clave="activacion.whatsapp.codigo.nuevo" alPulsar={nuevoCodigo} />
              <Boton clave="activacion.whatsapp.codigo.usarQr" alPulsar={usarQr} />
              <Boton clave="comun.cancelar" alPulsar={cancelar} />
            </div>
          </>
        )}
        {esTropiezo(ventana) && (
          <p className={permanente ? "guia-error" : "guia-advertencia"} role={permanente ? "alert" : undefined}>
            {t(permanente ? "activacion.whatsapp.tropiezoPermanente" : "activacion.whatsapp.tropiezo")}
          </p>
        )}
        {ventana.tipo === "sin_canal" && (
          <p className="guia-error" role="alert">
            {t("activacion.whatsapp.sinCanal")}
          </p>
        )}
        {reintento && (
          <button type="button" className="guia-boton guia-primario" onClick={generar}>
            {t(
              ventana.tipo === "sin_canal"
                ? "activacion.whatsapp.volverAConectar"
                : "activacion.whatsapp.volverAIntentar",
            )}
          </button>
        )}
        {ventana.tipo === "vinculado" && (
          <>
            <p className="guia-exito">{t("activacion.whatsapp.vinculado")}</p>
            <TarjetaPerfil perfil={perfil} />
            <button type="button" className="guia-boton guia-primario" onClick={cerrar}>
              {t("activacion.whatsapp.listoCerrar")}
            </button>
          </>
        )}
      </div>
    </Dialogo>
  );
}

function Boton({ clave, alPulsar }: { clave: string; alPulsar: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className="guia-boton" onClick={alPulsar}>
      {t(clave)}
    </button>
  );
}

// Memoised: a poll that brings the same QR must not redraw it.
export const DibujoQr = memo(function DibujoQr({
  lado,
  modulos,
  etiqueta,
}: {
  lado: number;
  modulos: readonly boolean[];
  etiqueta: string;
}) {
  return (
    <svg
      className="guia-qr"
      role="img"
      aria-label={etiqueta}
      viewBox={`0 0 ${lado} ${lado}`}
      shapeRendering="crispEdges"
      xmlns="http://www.w3.org/2000/svg"
    >
      <rect width={lado} height={lado} fill="#ffffff" />
      <path d={caminoQr(lado, modulos)} fill="#000000" />
    </svg>
  );
});

export function TarjetaPerfil({ perfil }: { perfil: Perfil | null }) {
  const { t } = useTranslation();
  const inicial = perfil?.nombre ? perfil.nombre.charAt(0).toUpperCase() : "W";
  return (
    <div className="guia-perfil" data-perfil="">
      {perfil?.foto ? (
        <img className="guia-perfil-foto" src={perfil.foto} alt="" />
      ) : (
        <span className="guia-perfil-foto" aria-hidden="true">
          {inicial}
        </span>
      )}
      <div>
        <strong>{perfil?.nombre ?? t("activacion.whatsapp.perfil.sinNombre")}</strong>
        {perfil && <div className="guia-perfil-numero">+{perfil.numero}</div>}
      </div>
      <span className="guia-insignia">{t("activacion.whatsapp.perfil.conectado")}</span>
    </div>
  );
}
