-- The agent's TikTok settings (an account list is required while they are on) and follow-up permissions of TikTok
-- conversations.

-- up

CREATE TABLE dulvo_agente_tiktok (
  agente_id TEXT PRIMARY KEY NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1)),
  account_ids TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(account_ids) AND json_type(account_ids) = 'array'),
  mode TEXT NOT NULL DEFAULT 'comments' CHECK (mode IN ('comments', 'posts', 'both')),
  require_approval INTEGER NOT NULL DEFAULT 1 CHECK (require_approval IN (0, 1)),
  updated_at TEXT NOT NULL,
  CHECK (enabled = 0 OR json_array_length(account_ids) > 0)
)

CREATE TABLE dulvo_crm_permisos_tiktok (
  canal TEXT NOT NULL DEFAULT 'tiktok' CHECK (canal = 'tiktok'),
  nube_conversacion_id TEXT NOT NULL CHECK (length(nube_conversacion_id) > 0),
  permiso INTEGER NOT NULL CHECK (permiso IN (0, 1)),
  updated_at TEXT NOT NULL,
  PRIMARY KEY (canal, nube_conversacion_id)
)

-- down

DROP TABLE dulvo_crm_permisos_tiktok

DROP TABLE dulvo_agente_tiktok
