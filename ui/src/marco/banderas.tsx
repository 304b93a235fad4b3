// The languages' flags, drawn inline.

import type { CodigoIdioma } from "../i18n/idiomas";

type Franjas = { readonly colores: readonly string[]; readonly vertical?: boolean };

const FRANJAS: Record<CodigoIdioma, Franjas> = {
  es: { colores: ["#002b7f", "#ffffff", "#ce1126", "#ce1126", "#ffffff", "#002b7f"] },
  "es-ES": { colores: ["#aa151b", "#f1bf00", "#f1bf00", "#aa151b"] },
  // Its field only: the crosses drawn over it set it apart from the stripes of Costa Rica's flag.
  en: { colores: ["#012169"] },
  it: { colores: ["#009246", "#ffffff", "#ce2b37"], vertical: true },
  fr: { colores: ["#0055a4", "#ffffff", "#ef4135"], vertical: true },
  zh: { colores: ["#de2910"] },
};

export function Bandera({ idioma }: { idioma: CodigoIdioma }) {
  const { colores, vertical } = FRANJAS[idioma];
  const paso = 12 / colores.length;
  return (
    <svg className="marco-bandera" viewBox="0 0 18 12" width="18" height="12" aria-hidden="true">
      {colores.map((color, i) =>
        vertical ? (
          <rect key={i} x={(18 / colores.length) * i} y={0} width={18 / colores.length} height={12} fill={color} />
        ) : (
          <rect key={i} x={0} y={paso * i} width={18} height={paso} fill={color} />
        ),
      )}
      {idioma === "zh" && <circle cx={4} cy={3.5} r={1.8} fill="#ffde00" />}
      {idioma === "en" && (
        <g data-cruces="">
          <path d="M0 0L18 12M18 0L0 12" stroke="#ffffff" strokeWidth={2.4} />
          <path d="M0 0L18 12M18 0L0 12" stroke="#c8102e" strokeWidth={0.8} />
          <path d="M9 0V12M0 6H18" stroke="#ffffff" strokeWidth={4} />
          <path d="M9 0V12M0 6H18" stroke="#c8102e" strokeWidth={2.4} />
        </g>
      )}
    </svg>
  );
}
