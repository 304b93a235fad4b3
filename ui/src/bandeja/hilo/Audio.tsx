// The voice-note player: its waveform decoded lazily near the visible area, play and pause, seeking on the bars,
// three speeds, and the position while playing.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Resultado } from "./cacheArchivos";
import { BARRAS, barrasPlanas, ESPERA_DECODIFICAR_MS, type ColaOndas, type Onda } from "./onda";
import { IconoMicrofono, IconoPausa, IconoReproducir } from "./Iconos";

const VELOCIDADES = [1, 1.5, 2] as const;
const MARGEN_VISIBLE = "200px 0px";

/** Minutes and two-digit seconds; "0:00" when unknown. */
export function minutos(segundos: number | null): string {
  if (segundos === null || !Number.isFinite(segundos) || segundos < 0) return "0:00";
  const s = Math.floor(segundos);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function Audio({
  resultado,
  ondas,
  escuchado,
}: {
  resultado: Resultado | null;
  ondas: ColaOndas;
  escuchado: boolean;
}) {
  const { t } = useTranslation();
  const caja = useRef<HTMLDivElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const url = resultado?.ok ? resultado.url : null;
  const [onda, setOnda] = useState<Onda | null>(() => (url ? (ondas.leida(url) ?? null) : null));
  const [vencido, setVencido] = useState(false);
  const [reproduciendo, setReproduciendo] = useState(false);
  const [posicion, setPosicion] = useState(0);
  const [duracionArchivo, setDuracionArchivo] = useState<number | null>(null);
  const [velocidad, setVelocidad] = useState<(typeof VELOCIDADES)[number]>(1);
  const [sinSoporte, setSinSoporte] = useState(false);

  useEffect(() => {
    const reloj = setTimeout(() => setVencido(true), ESPERA_DECODIFICAR_MS);
    return () => clearTimeout(reloj);
  }, []);

  useEffect(() => {
    if (!resultado?.ok) return;
    const { url: clave, bytes } = resultado;
    let vivo = true;
    const pedir = () =>
      void ondas
        .pedir(clave, async () => bytes.slice().buffer)
        .then((o) => {
          if (vivo) setOnda(o);
        });
    const el = caja.current;
    if (!el || typeof IntersectionObserver === "undefined") {
      pedir();
      return () => {
        vivo = false;
      };
    }
    const observador = new IntersectionObserver(
      (entradas) => {
        if (entradas.some((e) => e.isIntersecting)) {
          observador.disconnect();
          pedir();
        }
      },
      { rootMargin: MARGEN_VISIBLE },
    );
    observador.observe(el);
    return () => {
      vivo = false;
      observador.disconnect();
    };
  }, [resultado, ondas]);

  useEffect(() => {
    if (!reproduciendo) return;
    let cuadro = 0;
    const seguir = () => {
      if (audio.current) setPosicion(audio.current.currentTime);
      cuadro = requestAnimationFrame(seguir);
    };
    cuadro = requestAnimationFrame(seguir);
    return () => cancelAnimationFrame(cuadro);
  }, [reproduciendo]);

  const lista = onda !== null || vencido;
  const barras = onda?.barras ?? (lista ? barrasPlanas() : new Array<number>(BARRAS).fill(0.12));
  const duracion = onda?.duracion ?? duracionArchivo;
  const avance = duracion ? Math.min(1, posicion / duracion) : 0;

  if (resultado && !resultado.ok) {
    return <p className="hilo-aviso">{t("inbox.transcripto.audioSinSoporte")}</p>;
  }

  return (
    <div
      ref={caja}
      className="hilo-audio"
      title={t("inbox.cm.afuera.transcripcion")}
      data-onda={onda?.barras ? "decodificada" : lista ? "plana" : "pendiente"}
    >
      {url && (
        <audio
          ref={audio}
          src={url}
          preload="metadata"
          onLoadedMetadata={(e) => {
            const d = e.currentTarget.duration;
            if (Number.isFinite(d)) setDuracionArchivo(d);
          }}
          onEnded={() => {
            setReproduciendo(false);
            setPosicion(0);
            if (audio.current) audio.current.currentTime = 0;
          }}
          onPause={() => setReproduciendo(false)}
          onPlay={() => setReproduciendo(true)}
          onError={() => setSinSoporte(true)}
        />
      )}
      <button
        type="button"
        className="hilo-audio-reproducir"
        disabled={!lista || !url || sinSoporte}
        aria-label={t(reproduciendo ? "inbox.medios.audio.pausar" : "inbox.medios.audio.reproducir")}
        onClick={(e) => {
          e.stopPropagation();
          const el = audio.current;
          if (!el) return;
          if (el.paused) el.play().catch(() => setSinSoporte(true));
          else el.pause();
        }}
      >
        {!lista ? (
          <span className="hilo-girando" aria-hidden="true" />
        ) : reproduciendo ? (
          <IconoPausa />
        ) : (
          <IconoReproducir />
        )}
      </button>
      <div
        className="hilo-audio-onda"
        onClick={(e) => {
          e.stopPropagation();
          const el = audio.current;
          if (!el || !duracion) return;
          const caja = e.currentTarget.getBoundingClientRect();
          const fraccion = Math.min(1, Math.max(0, (e.clientX - caja.left) / caja.width));
          el.currentTime = fraccion * duracion;
          setPosicion(el.currentTime);
        }}
      >
        {barras.map((b, i) => (
          <span
            key={i}
            className={(i + 0.5) / barras.length <= avance ? "hilo-barra hilo-barra-pasada" : "hilo-barra"}
            style={{ height: `${Math.round(b * 100)}%` }}
          />
        ))}
        {posicion > 0 && <span className="hilo-audio-perilla" style={{ left: `${avance * 100}%` }} />}
      </div>
      <button
        type="button"
        className="hilo-audio-velocidad"
        aria-label={`${t("inbox.medios.audio.velocidad")}: ${velocidad}x`}
        onClick={(e) => {
          e.stopPropagation();
          const siguiente = VELOCIDADES[(VELOCIDADES.indexOf(velocidad) + 1) % VELOCIDADES.length]!;
          setVelocidad(siguiente);
          if (audio.current) audio.current.playbackRate = siguiente;
        }}
      >
        {velocidad}x
      </button>
      <span className="hilo-audio-tiempo">{minutos(reproduciendo ? posicion : duracion)}</span>
      {escuchado && (
        <span
          className="hilo-audio-escuchado"
          title={t("inbox.medios.audio.escuchado")}
          aria-label={t("inbox.medios.audio.escuchado")}
        >
          <IconoMicrofono />
        </span>
      )}
      {sinSoporte && <p className="hilo-aviso">{t("inbox.transcripto.audioSinSoporte")}</p>}
    </div>
  );
}
