// The LinkedIn section when this build cannot reach the agent's pages: a warning instead of an endless loading
// text, and the way to the social networks when the host offers one.

import { useTranslation } from "react-i18next";

export function LinkedInNoDisponible({ irARedes }: { readonly irARedes?: () => void }) {
  const { t } = useTranslation();
  return (
    <section className="agente-tarjeta">
      <h3>{t("admin.linkedin.title")}</h3>
      <p role="alert" className="agente-error">
        {t("admin.linkedin.transport_unavailable")}
      </p>
      {irARedes && (
        <button type="button" onClick={irARedes}>
          {t("admin.linkedin.linkedin_agent_go_social")}
        </button>
      )}
    </section>
  );
}
