// "¿Te ayudo?" on a test-bench reply: the owner says what was wrong with it and the engineer panel opens with that
// as its first request.

import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../marco/Dialogo";
import { faltaAlgo, MOTIVOS, pedidoDeAyuda, TOPE_CAMPO, type Motivo } from "./ayuda";

export function DialogoAyuda(props: {
  readonly respuesta: string;
  readonly alEnviar: (pedido: string) => void;
  readonly alCerrar: () => void;
}) {
  const { t } = useTranslation();
  const [motivos, setMotivos] = useState<readonly Motivo[]>([]);
  const [porque, setPorque] = useState("");
  const [esperada, setEsperada] = useState("");
  const [falta, setFalta] = useState(false);
  const entregado = useRef(false);

  const enviar = () => {
    if (entregado.current) return;
    const ayuda = { respuesta: props.respuesta, motivos, porque, esperada };
    if (faltaAlgo(ayuda)) return setFalta(true);
    entregado.current = true;
    props.alEnviar(pedidoDeAyuda(ayuda, t));
  };

  return (
    <Dialogo titulo={t("inbox.ayudaRespuesta.titulo")} alCerrar={props.alCerrar} className="probar-ayuda">
      <blockquote className="probar-ayuda-respuesta">{props.respuesta}</blockquote>
      <fieldset>
        <legend>{t("inbox.ayudaRespuesta.motivosTitulo")}</legend>
        {MOTIVOS.map((m) => (
          <label key={m}>
            <input
              type="checkbox"
              checked={motivos.includes(m)}
              onChange={(ev) => {
                setFalta(false);
                setMotivos(ev.target.checked ? [...motivos, m] : motivos.filter((x) => x !== m));
              }}
            />{" "}
            {t(`inbox.ayudaRespuesta.motivos.${m}`)}
          </label>
        ))}
      </fieldset>
      <label>
        {t("inbox.ayudaRespuesta.porque")}
        <textarea
          value={porque}
          maxLength={TOPE_CAMPO}
          rows={2}
          onChange={(ev) => {
            setFalta(false);
            setPorque(ev.target.value);
          }}
        />
      </label>
      <label>
        {t("inbox.ayudaRespuesta.esperada")}
        <textarea
          value={esperada}
          maxLength={TOPE_CAMPO}
          rows={2}
          onChange={(ev) => {
            setFalta(false);
            setEsperada(ev.target.value);
          }}
        />
      </label>
      {falta && (
        <p className="probar-ayuda-falta" role="alert">
          {t("inbox.ayudaRespuesta.necesitaAlgo")}
        </p>
      )}
      <div className="dialogo-botones">
        <button type="button" onClick={props.alCerrar}>
          {t("inbox.ayudaRespuesta.cancelar")}
        </button>
        <button type="button" className="primario" onClick={enviar}>
          {t("inbox.ayudaRespuesta.enviar")}
        </button>
      </div>
    </Dialogo>
  );
}
