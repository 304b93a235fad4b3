// Widening a city or country query: a country named in any of the interface's usual languages is sent to the
// search under its English name, which the place search knows best.

import { formaBusqueda } from "../../datos/atajos";

/** The 249 ISO 3166-1 alpha-2 codes. */
export const CODIGOS_PAIS = (
  "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ " +
  "CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR " +
  "GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO " +
  "JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR " +
  "MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO " +
  "RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV " +
  "TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW"
).split(" ");

const IDIOMAS_FIJOS = ["es", "en", "fr", "it", "zh"];

const indices = new Map<string, Map<string, string>>();

/** Search form of every country name in the usual languages and `idioma`, to the English name. */
function indicePaises(idioma: string): Map<string, string> {
  let indice = indices.get(idioma);
  if (indice) return indice;
  indice = new Map();
  const ingles = new Intl.DisplayNames(["en"], { type: "region" });
  const idiomas = [...new Set([...IDIOMAS_FIJOS, idioma].filter((i) => i !== ""))];
  for (const i of idiomas) {
    let nombres: Intl.DisplayNames;
    try {
      nombres = new Intl.DisplayNames([i], { type: "region" });
    } catch {
      continue;
    }
    for (const codigo of CODIGOS_PAIS) {
      const nombre = nombres.of(codigo);
      const enIngles = ingles.of(codigo);
      if (nombre && enIngles && !indice.has(formaBusqueda(nombre))) indice.set(formaBusqueda(nombre), enIngles);
    }
  }
  indices.set(idioma, indice);
  return indice;
}

export interface ConsultaZona {
  readonly q: string;
  readonly alternativa: string | null;
}

export function ampliarZona(consulta: string, idioma: string): ConsultaZona {
  const coma = consulta.lastIndexOf(",");
  const antes = coma >= 0 ? consulta.slice(0, coma).trim() : "";
  const ultima = coma >= 0 ? consulta.slice(coma + 1) : consulta;
  const ingles = indicePaises(idioma).get(formaBusqueda(ultima));
  if (!ingles) return { q: consulta, alternativa: null };
  if (antes !== "") return { q: antes + ", " + ingles, alternativa: null };
  if (coma >= 0) return { q: consulta, alternativa: null };
  return formaBusqueda(consulta) === formaBusqueda(ingles)
    ? { q: consulta, alternativa: null }
    : { q: consulta, alternativa: ingles };
}
