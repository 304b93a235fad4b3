// The hand-over tab: when a conversation goes to a person, what the customer is told (per channel, inside and
// outside business hours) and who is told, by WhatsApp and by e-mail.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import { CANALES_TRASPASO } from "../../../datos/agentes";
import { diasConHorasMalas } from "../../../datos/lecturasConfig";
import { etiquetaPais, PAISES } from "./paises";
import { agregarCorreo, agregarNumero, MAXIMO_CORREOS, type Franja, type ValoresTraspaso } from "./valores";

export { etiquetaPais, PAISES } from "./paises";

const K = "admin.agente.journey.traspaso.";
/** Monday first, as the owner reads a week; 0 is Sunday as stored. */
const DIAS = [1, 2, 3, 4, 5, 6, 0] as const;

function nombreDia(dia: number, idioma: string): string {
  // 2023-01-01 was a Sunday.
  const n = new Date(Date.UTC(2023, 0, 1 + dia)).toLocaleDateString(idioma, { weekday: "long", timeZone: "UTC" });
  return n.charAt(0).toLocaleUpperCase(idioma) + n.slice(1);
}

function zonaDeLaComputadora(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
}

/** The alert numbers or addresses, each with its remove button. */
function ListaQuitable(p: { lista: readonly string[]; prefijo: string; quitar: (valor: string) => void }) {
  const { t } = useTranslation();
  return (
    <ul className="agente-lista">
      {p.lista.map((valor) => (
        <li key={valor}>
          {p.prefijo + valor}
          <button type="button" aria-label={t(K + "quitar", { valor })} onClick={() => p.quitar(valor)}>
            ✕
          </button>
        </li>
      ))}
    </ul>
  );
}

export function AgenteTraspaso({
  valor: v,
  zona,
  cambiar,
}: {
  readonly valor: ValoresTraspaso;
  readonly zona: string;
  readonly cambiar: <C extends keyof ValoresTraspaso>(clave: C, valor: ValoresTraspaso[C]) => void;
}) {
  const { t, i18n } = useTranslation();
  const [canal, setCanal] = useState<(typeof CANALES_TRASPASO)[number]>("whatsapp");
  const [pais, setPais] = useState<string>("cr");
  const [numero, setNumero] = useState("");
  const [correo, setCorreo] = useState("");
  const [aviso, setAviso] = useState<"emailInvalido" | "emailDemasiados" | null>(null);
  const malos = new Set(diasConHorasMalas(v.horario));
  const computadora = zonaDeLaComputadora();

  function ponerFranja(dia: number, franja: Franja | null) {
    const resto = v.horario.slots.filter((f) => f.day !== dia);
    cambiar("horario", { ...v.horario, slots: franja ? [...resto, franja].sort((a, b) => a.day - b.day) : resto });
  }

  function sumarNumero() {
    const codigo = PAISES.find((x) => x.id === pais)?.codigo ?? PAISES[0].codigo;
    const lista = agregarNumero(v.whatsappNumeros, codigo, numero);
    if (lista !== v.whatsappNumeros) cambiar("whatsappNumeros", lista);
    setNumero("");
  }

  function sumarCorreo() {
    const r = agregarCorreo(v.emails, correo);
    if (r === null) return;
    if ("error" in r) {
      setAviso(r.error);
      return;
    }
    if (r.lista !== v.emails) cambiar("emails", r.lista);
    setAviso(null);
    setCorreo("");
  }

  const conEnter = (accion: () => void) => (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      accion();
    }
  };

  return (
    <div className="agente-pestana agente-traspaso">
      <div className="agente-campo">
        <label htmlFor="traspaso-condiciones">{t(K + "condiciones")}</label>
        <textarea
          id="traspaso-condiciones"
          rows={4}
          placeholder={t(K + "condicionesEjemplo")}
          value={v.conditions}
          onChange={(e) => cambiar("conditions", e.target.value)}
        />
        <label className="agente-opcion">
          <input
            type="checkbox"
            checked={v.checkResponse}
            onChange={(e) => cambiar("checkResponse", e.target.checked)}
          />
          {t(K + "sinRespuesta")}
        </label>
        <p className="agente-nota">{t("admin.agente.afuera.repartirCasos")}</p>
      </div>
      <div className="agente-campo">
        <label htmlFor="traspaso-mensaje">{t(K + "mensaje")}</label>
        <textarea
          id="traspaso-mensaje"
          rows={4}
          placeholder={t(K + "mensajeEjemplo")}
          value={v.mensaje}
          onChange={(e) => cambiar("mensaje", e.target.value)}
        />
        <p className="agente-nota">{t("admin.agente.afuera.sinTraduccion")}</p>
      </div>
      <fieldset className="agente-grupo">
        <legend>{t(K + "mensajesCanal")}</legend>
        <p className="agente-ayuda">{t(K + "mensajesCanalAyuda")}</p>
        <div role="tablist" className="agente-pestanas-chicas">
          {CANALES_TRASPASO.map((c) => (
            <button key={c} type="button" role="tab" aria-selected={c === canal} onClick={() => setCanal(c)}>
              {t(`${K}canales.${c}`)}
            </button>
          ))}
        </div>
        <div className="agente-campo">
          <label htmlFor="traspaso-mensaje-canal">{t(K + "mensajeCanal")}</label>
          <textarea
            id="traspaso-mensaje-canal"
            rows={3}
            placeholder={v.mensaje || t(K + "mensajeEjemplo")}
            value={v.mensajesPorCanal[canal] ?? ""}
            onChange={(e) => cambiar("mensajesPorCanal", { ...v.mensajesPorCanal, [canal]: e.target.value })}
          />
        </div>
        <label className="agente-opcion">
          <input
            type="checkbox"
            checked={v.horario.enabled}
            onChange={(e) => cambiar("horario", { ...v.horario, enabled: e.target.checked })}
          />
          {t(K + "horarioActivar")}
        </label>
        <p className="agente-ayuda">
          {t(K + "horarioActivarAyuda")}{" "}
          <strong>
            {zona || (computadora ? t(K + "zonaDeEstaComputadora", { zona: computadora }) : t(K + "zonaSinSaber"))}
          </strong>
        </p>
        {v.horario.enabled && (
          <>
            <div className="agente-horario">
              {DIAS.map((dia) => {
                const franja = v.horario.slots.find((f) => f.day === dia);
                const malo = franja !== undefined && malos.has(dia);
                const nombre = nombreDia(dia, i18n.language);
                return (
                  <div key={dia} className="agente-dia" data-dia={dia}>
                    <label className="agente-opcion">
                      <input
                        type="checkbox"
                        checked={franja !== undefined}
                        onChange={(e) =>
                          ponerFranja(dia, e.target.checked ? { day: dia, start: "09:00", end: "17:00" } : null)
                        }
                      />
                      {nombre}
                    </label>
                    {(["start", "end"] as const).map((extremo) => (
                      <input
                        key={extremo}
                        type="time"
                        aria-label={`${nombre} ${t(K + (extremo === "start" ? "horaInicio" : "horaFin"))}`}
                        disabled={!franja}
                        aria-invalid={malo || undefined}
                        value={franja?.[extremo] || (extremo === "start" ? "09:00" : "17:00")}
                        onChange={(e) => franja && ponerFranja(dia, { ...franja, [extremo]: e.target.value })}
                      />
                    ))}
                    {malo && (
                      <p className="agente-error" role="alert">
                        {t(K + "horaFinAntes")}
                      </p>
                    )}
                  </div>
                );
              })}
            </div>
            <div className="agente-campo">
              <label htmlFor="traspaso-fuera">{t(K + "fueraHorario")}</label>
              <textarea
                id="traspaso-fuera"
                rows={3}
                placeholder={t(K + "fueraHorarioEjemplo")}
                value={v.mensajeFueraHorario}
                onChange={(e) => cambiar("mensajeFueraHorario", e.target.value)}
              />
            </div>
            <div className="agente-campo">
              <label htmlFor="traspaso-fuera-canal">{t(K + "fueraHorarioCanal")}</label>
              <textarea
                id="traspaso-fuera-canal"
                rows={3}
                placeholder={v.mensajeFueraHorario}
                value={v.mensajesFueraHorarioPorCanal[canal] ?? ""}
                onChange={(e) =>
                  cambiar("mensajesFueraHorarioPorCanal", {
                    ...v.mensajesFueraHorarioPorCanal,
                    [canal]: e.target.value,
                  })
                }
              />
            </div>
          </>
        )}
      </fieldset>
      <fieldset className="agente-grupo">
        <legend>{t(K + "whatsappAlertas")}</legend>
        <p className="agente-ayuda">{t(K + "whatsappComoSale")}</p>
        <div className="agente-fila">
          <label htmlFor="traspaso-pais">{t(K + "paisEtiqueta")}</label>
          <select id="traspaso-pais" value={pais} onChange={(e) => setPais(e.target.value)}>
            {PAISES.map((x) => (
              <option key={x.id} value={x.id}>
                {`${etiquetaPais(x.id, i18n.language)} +${x.codigo}`}
              </option>
            ))}
          </select>
          <input
            aria-label={t(K + "telefono")}
            inputMode="numeric"
            placeholder={t(K + "telefonoEjemplo")}
            value={numero}
            onChange={(e) => setNumero(e.target.value.replace(/\D/g, ""))}
            onKeyDown={conEnter(sumarNumero)}
          />
          <button type="button" aria-label={t(K + "agregarTelefono")} onClick={sumarNumero}>
            +
          </button>
        </div>
        <ListaQuitable
          lista={v.whatsappNumeros}
          prefijo={"+"}
          quitar={(valor) =>
            cambiar(
              "whatsappNumeros",
              v.whatsappNumeros.filter((x) => x !== valor),
            )
          }
        />
        <div className="agente-campo">
          <label htmlFor="traspaso-whatsapp-mensaje">{t(K + "whatsappMensaje")}</label>
          <textarea
            id="traspaso-whatsapp-mensaje"
            rows={3}
            placeholder={t(K + "whatsappMensajeEjemplo")}
            value={v.whatsappMensaje}
            onChange={(e) => cambiar("whatsappMensaje", e.target.value)}
          />
        </div>
      </fieldset>
      <fieldset className="agente-grupo">
        <legend>{t(K + "emailAlertas")}</legend>
        <p className="agente-ayuda">{t(K + "emailComoSale")}</p>
        <div className="agente-fila">
          <input
            type="email"
            aria-label={t(K + "email")}
            aria-invalid={aviso !== null || undefined}
            aria-describedby={aviso ? "traspaso-email-aviso" : undefined}
            placeholder={t(K + "emailEjemplo")}
            value={correo}
            onChange={(e) => {
              setCorreo(e.target.value);
              setAviso(null);
            }}
            onKeyDown={conEnter(sumarCorreo)}
          />
          <button type="button" aria-label={t(K + "agregarEmail")} onClick={sumarCorreo}>
            +
          </button>
        </div>
        {aviso && (
          <p id="traspaso-email-aviso" role="alert" className="agente-error">
            {t(K + aviso, { max: MAXIMO_CORREOS })}
          </p>
        )}
        <ListaQuitable
          lista={v.emails}
          prefijo={""}
          quitar={(valor) =>
            cambiar(
              "emails",
              v.emails.filter((x) => x !== valor),
            )
          }
        />
        <div className="agente-campo">
          <label htmlFor="traspaso-email-mensaje">{t(K + "emailMensaje")}</label>
          <textarea
            id="traspaso-email-mensaje"
            rows={3}
            placeholder={t(K + "emailMensajeEjemplo")}
            value={v.emailMensaje}
            onChange={(e) => cambiar("emailMensaje", e.target.value)}
          />
        </div>
      </fieldset>
    </div>
  );
}
