// The journey tab: the greeting, the context and the customer journey, in general and per social network
// section. The journey is edited in the rich-text dialog and kept as plain text with its document beside it.

import { lazy, Suspense, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Cambiar } from "../formulario/FormularioAgente";
import type { ValoresFormulario } from "../formulario/valores";
import { claveDocumento, REDES, SECCION_VACIA, type Red, type SeccionRed, type ValoresCm } from "./cm";
import { documentoAlAbrir, textoPlano, type DocumentoGuardado, type DocumentoRico } from "./textoPlano";

const EditorJourney = lazy(() => import("./EditorJourney").then((m) => ({ default: m.EditorJourney })));

const J = "admin.agente.journey.";

interface Edicion {
  readonly clave: string;
  readonly titulo: string;
  readonly texto: string;
  readonly aplicar: (texto: string, doc: DocumentoRico) => void;
}

function sin(documentos: Readonly<Record<string, DocumentoGuardado>>, clave: string) {
  const copia = { ...documentos };
  delete copia[clave];
  return copia;
}

/** The inline question before a journey is emptied. */
function ConfirmarEliminar(p: { pregunta: string; cancelar: () => void; eliminar: () => void }) {
  const { t } = useTranslation();
  return (
    <div role="alertdialog" aria-label={p.pregunta} className="agente-confirmar">
      <p>{p.pregunta}</p>
      <button type="button" onClick={p.cancelar}>
        {t(J + "cancelar")}
      </button>
      <button type="button" onClick={p.eliminar}>
        {t(J + "editor.eliminar")}
      </button>
    </div>
  );
}

export function PestanaJourney({
  valores: v,
  cambiar,
  contextoFallo,
}: {
  readonly valores: ValoresFormulario;
  readonly cambiar: Cambiar;
  readonly contextoFallo: boolean;
}) {
  const { t } = useTranslation();
  const [red, setRed] = useState<"general" | Red>("general");
  const [seccion, setSeccion] = useState<string>("inbox");
  const [edicion, setEdicion] = useState<Edicion | null>(null);
  const [borrar, setBorrar] = useState<string | null>(null);

  const abrir = (e: Edicion) => setEdicion(e);
  const inicial = edicion ? documentoAlAbrir(edicion.texto, v.documentos[edicion.clave]) : null;

  function aplicado(doc: DocumentoRico, texto: string) {
    if (!edicion) return;
    edicion.aplicar(texto, doc);
    setEdicion(null);
  }

  function sinCambios() {
    if (!edicion || !inicial) return;
    const texto = textoPlano(inicial);
    if (texto !== edicion.texto) edicion.aplicar(texto, inicial);
    setEdicion(null);
  }

  function general() {
    const vacio = v.journey.trim() === "";
    return (
      <>
        <div className="agente-campo">
          <label htmlFor="journey-saludo">{t(J + "saludoEtiqueta")}</label>
          <textarea id="journey-saludo" rows={4} value={v.saludo} onChange={(e) => cambiar("saludo", e.target.value)} />
          <p className="agente-nota">{t("admin.agente.afuera.sinTraduccion")}</p>
        </div>
        <div className="agente-campo">
          <label htmlFor="journey-contexto">{t("admin.agente.general.prompt.etiqueta")}</label>
          <textarea
            id="journey-contexto"
            rows={8}
            placeholder={t("admin.agente.general.prompt.ejemplo")}
            aria-invalid={contextoFallo || undefined}
            aria-describedby={contextoFallo ? "journey-contexto-error" : undefined}
            value={v.contexto}
            onChange={(e) => cambiar("contexto", e.target.value)}
          />
          <p className="agente-ayuda">{t("admin.agente.general.prompt.largo", { n: [...v.contexto].length })}</p>
          {contextoFallo && (
            <p id="journey-contexto-error" role="alert" className="agente-error">
              {t("admin.agente.general.prompt.errorGuardar")}
            </p>
          )}
        </div>
        <div className="agente-campo">
          <span className="agente-etiqueta">{t(J + "journeyEtiqueta")}</span>
          <div className="agente-fila">
            <button
              type="button"
              onClick={() =>
                abrir({
                  clave: "general",
                  titulo: t(J + "editor.tituloGeneral"),
                  texto: v.journey,
                  aplicar: (texto, doc) => {
                    cambiar("journey", texto);
                    cambiar("documentos", { ...v.documentos, general: { doc, textSnapshot: texto } });
                  },
                })
              }
            >
              {t(J + (vacio ? "editor.agregar" : "editor.editar"))}
            </button>
            {!vacio && (
              <button type="button" onClick={() => setBorrar("general")}>
                {t(J + "editor.eliminar")}
              </button>
            )}
          </div>
          {borrar === "general" && (
            <ConfirmarEliminar
              pregunta={t(J + "editor.confirmarEliminar")}
              cancelar={() => setBorrar(null)}
              eliminar={() => {
                cambiar("journey", "");
                cambiar("documentos", sin(v.documentos, "general"));
                setBorrar(null);
              }}
            />
          )}
        </div>
      </>
    );
  }

  function deRed(r: Red) {
    const secciones: readonly string[] = REDES[r];
    const abierta = secciones.includes(seccion) ? seccion : secciones[0]!;
    const s = v.cm[r]?.[abierta] ?? SECCION_VACIA;
    const clave = claveDocumento(r, abierta);
    const ponerSeccion = (nueva: SeccionRed) => {
      const cm: ValoresCm = { ...v.cm, [r]: { ...v.cm[r], [abierta]: nueva } };
      cambiar("cm", cm);
    };
    const tituloSeccion = t(J + "editor.tituloCanal", {
      red: t(`${J}canales.${r}`),
      seccion: t(`${J}canales.${abierta}`),
    });
    const apagadoConTexto = (x: SeccionRed | undefined) =>
      x !== undefined && !x.customer_journey.enable && x.customer_journey.content.trim() !== "";
    const reservar = secciones.some((k) => apagadoConTexto(v.cm[r]?.[k]));
    const vacio = s.customer_journey.content.trim() === "";
    return (
      <>
        <div role="tablist" className="agente-pestanas-chicas">
          {secciones.map((k) => (
            <button key={k} type="button" role="tab" aria-selected={k === abierta} onClick={() => setSeccion(k)}>
              {t(`${J}canales.${k}`)}
            </button>
          ))}
        </div>
        <div className={apagadoConTexto(s) ? "agente-seccion-red agente-apagada" : "agente-seccion-red"}>
          <label className="agente-opcion">
            <input
              type="checkbox"
              checked={s.greeting}
              onChange={(e) => ponerSeccion({ ...s, greeting: e.target.checked })}
            />
            {t(J + "canales.usarSaludoGeneral")}
          </label>
          <p className="agente-nota">{t("admin.agente.afuera.saludoPorRed")}</p>
          <div className="agente-campo">
            <label className="agente-opcion">
              <input
                type="checkbox"
                checked={s.context.enable}
                onChange={(e) => ponerSeccion({ ...s, context: { ...s.context, enable: e.target.checked } })}
              />
              {t("admin.agente.general.prompt.etiqueta")}
            </label>
            <button
              type="button"
              className="agente-enlace"
              onClick={() => ponerSeccion({ ...s, context: { enable: true, content: v.contexto } })}
            >
              {t(J + "canales.duplicar")}
            </button>
            <textarea
              rows={4}
              aria-label={`${tituloSeccion} · ${t("admin.agente.general.prompt.etiqueta")}`}
              disabled={!s.context.enable}
              value={s.context.content}
              onChange={(e) => ponerSeccion({ ...s, context: { ...s.context, content: e.target.value } })}
            />
          </div>
          <div className="agente-campo">
            <label className="agente-opcion">
              <input
                type="checkbox"
                checked={s.customer_journey.enable}
                onChange={(e) =>
                  ponerSeccion({ ...s, customer_journey: { ...s.customer_journey, enable: e.target.checked } })
                }
              />
              {t(J + "journeyEtiqueta")}
            </label>
            <button
              type="button"
              className="agente-enlace"
              onClick={() => {
                ponerSeccion({ ...s, customer_journey: { enable: true, content: v.journey } });
                const g = v.documentos["general"];
                cambiar(
                  "documentos",
                  g && g.textSnapshot === v.journey ? { ...v.documentos, [clave]: g } : sin(v.documentos, clave),
                );
              }}
            >
              {t(J + "canales.duplicar")}
            </button>
            <div className="agente-fila">
              <button
                type="button"
                onClick={() =>
                  abrir({
                    clave,
                    titulo: tituloSeccion,
                    texto: s.customer_journey.content,
                    aplicar: (texto, doc) => {
                      ponerSeccion({
                        ...s,
                        customer_journey: { content: texto, enable: vacio ? true : s.customer_journey.enable },
                      });
                      cambiar("documentos", { ...v.documentos, [clave]: { doc, textSnapshot: texto } });
                    },
                  })
                }
              >
                {t(J + (vacio ? "editor.agregar" : "editor.editar"))}
              </button>
              {!vacio && (
                <button type="button" onClick={() => setBorrar(clave)}>
                  {t(J + "editor.eliminar")}
                </button>
              )}
            </div>
            {borrar === clave && (
              <ConfirmarEliminar
                pregunta={t(J + "editor.confirmarEliminarCanal", { seccion: tituloSeccion })}
                cancelar={() => setBorrar(null)}
                eliminar={() => {
                  ponerSeccion({ ...s, customer_journey: { enable: false, content: "" } });
                  cambiar("documentos", sin(v.documentos, clave));
                  setBorrar(null);
                }}
              />
            )}
          </div>
          {reservar && (
            <p className="agente-nota agente-reservada">{apagadoConTexto(s) ? t(J + "editor.desactivado") : " "}</p>
          )}
        </div>
      </>
    );
  }

  return (
    <div className="agente-pestana agente-journey">
      <div role="tablist" className="agente-pestanas-chicas">
        {(["general", "facebook", "instagram"] as const).map((k) => (
          <button key={k} type="button" role="tab" aria-selected={k === red} onClick={() => setRed(k)}>
            {t(k === "general" ? J + "tabs.general" : `${J}canales.${k}`)}
          </button>
        ))}
      </div>
      {red === "general" ? general() : deRed(red)}
      {edicion && inicial && (
        <Suspense fallback={null}>
          <EditorJourney
            titulo={edicion.titulo}
            inicial={inicial}
            alAplicar={aplicado}
            alAplicarSinCambios={sinCambios}
            alCancelar={() => setEdicion(null)}
          />
        </Suspense>
      )}
    </div>
  );
}
