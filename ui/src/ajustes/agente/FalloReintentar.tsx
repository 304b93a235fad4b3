// A failed read: the safe error text, never the failure's own, and a button that reads again.

import { useTranslation } from "react-i18next";

export function FalloReintentar({ reintentar }: { readonly reintentar: () => void }) {
  const { t } = useTranslation();
  return (
    <div>
      <p role="alert" className="agente-error">
        {t("comun.errorDetalleSeguro")}
      </p>
      <button type="button" onClick={reintentar}>
        {t("comun.reintentar")}
      </button>
    </div>
  );
}
