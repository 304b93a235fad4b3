// The "computadora" section: whether the program opens when the owner logs in, and what closing the window does.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { textoDeFallo, type Invocar } from "../../datos/nucleo";
import { sistemaDelEscritorio } from "../../navegador";

type Falla = "leer" | "cambiar" | "ubicacion";

export function SeccionComputadora({ invocar }: { readonly invocar: Invocar }) {
  const { t } = useTranslation();
  const [encendido, setEncendido] = useState<boolean | null>(null);
  const [cambiando, setCambiando] = useState(false);
  const [falla, setFalla] = useState<Falla | null>(null);
  // Only the latest read or change is heard.
  const turno = useRef(0);

  const pedirLectura = useCallback(() => {
    const mio = ++turno.current;
    invocar("dulvo_inicio_sesion_leer").then(
      (v) => {
        if (mio === turno.current) setEncendido(v === true);
      },
      () => {
        if (mio === turno.current) setFalla("leer");
      },
    );
  }, [invocar]);

  useEffect(() => {
    pedirLectura();
    const turnos = turno;
    return () => {
      turnos.current++;
    };
  }, [pedirLectura]);

  function releer() {
    setFalla(null);
    pedirLectura();
  }

  function cambiar(valor: boolean) {
    const mio = ++turno.current;
    setCambiando(true);
    setFalla(null);
    invocar("dulvo_inicio_sesion_cambiar", { encendido: valor }).then(
      (v) => {
        if (mio !== turno.current) return;
        setEncendido(v === true);
        setCambiando(false);
      },
      (e: unknown) => {
        if (mio !== turno.current) return;
        setFalla(textoDeFallo(e) === "ubicacion" ? "ubicacion" : "cambiar");
        setCambiando(false);
      },
    );
  }

  return (
    <section className="computadora">
      <label>
        <input
          type="checkbox"
          role="switch"
          checked={encendido === true}
          disabled={encendido === null || cambiando}
          onChange={(e) => cambiar(e.target.checked)}
        />
        {t("escritorio.computadora.inicioSesion")}
      </label>
      <p>{t("escritorio.computadora.inicioSesionDetalle")}</p>
      {encendido === null && falla === null && <p>{t("escritorio.computadora.revisando")}</p>}
      {falla && (
        <div role="alert">
          <p>{t(`escritorio.computadora.fallo.${falla}`)}</p>
          <button type="button" onClick={releer}>
            {t("escritorio.computadora.reintentar")}
          </button>
        </div>
      )}
      <h3>{t("escritorio.computadora.cerrarTitulo")}</h3>
      <p>{t(`escritorio.computadora.cerrar.${sistemaDelEscritorio()}`)}</p>
    </section>
  );
}
