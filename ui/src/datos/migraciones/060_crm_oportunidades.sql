-- The CRM link's state and what is reported to the CRM: opportunities (a WhatsApp conversation, or a cloud
-- conversation, never both) and their facts. The pairing key lives in the keychain, never here.

-- up

CREATE TABLE dulvo_enlace_crm (
  id TEXT NOT NULL PRIMARY KEY CHECK (id = 'local'),
  estado TEXT NOT NULL CHECK (estado IN ('sin_emparejar', 'esperando_codigo', 'emparejado', 'revocando')),
  huella TEXT NOT NULL DEFAULT '',
  seq_salida INTEGER NOT NULL DEFAULT 0 CHECK (seq_salida >= 0),
  seq_entrada INTEGER NOT NULL DEFAULT 0 CHECK (seq_entrada >= 0),
  nonce INTEGER NOT NULL DEFAULT 0 CHECK (nonce >= 0),
  idioma_ui TEXT NOT NULL DEFAULT 'es',
  emparejado_at TEXT,
  updated_at TEXT NOT NULL
)

CREATE TABLE dulvo_crm_oportunidades (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  canal TEXT NOT NULL DEFAULT 'whatsapp' CHECK (canal IN ('whatsapp', 'facebook', 'instagram', 'web')),
  conversacion_id TEXT UNIQUE REFERENCES dulvo_conversaciones (id) ON DELETE CASCADE,
  nube_conversacion_id TEXT,
  contacto_id TEXT REFERENCES dulvo_contactos (id) ON DELETE CASCADE,
  contacto_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(contacto_json) AND json_type(contacto_json) = 'object'),
  agente_id TEXT NOT NULL REFERENCES dulvo_agentes (id) ON DELETE CASCADE,
  motivo TEXT NOT NULL CHECK (motivo IN ('precio', 'compra', 'cotizacion', 'cita')),
  resumen TEXT NOT NULL DEFAULT '',
  productos TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(productos) AND json_type(productos) = 'array'),
  valor_texto TEXT NOT NULL DEFAULT '',
  moneda TEXT NOT NULL DEFAULT '',
  estado TEXT NOT NULL CHECK (estado IN ('en_espera', 'enviada', 'entregada')),
  seq INTEGER,
  revision INTEGER NOT NULL DEFAULT 1 CHECK (revision >= 1),
  turno_id TEXT NOT NULL CHECK (length(turno_id) > 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  enviada_at TEXT,
  entregada_at TEXT,
  UNIQUE (canal, nube_conversacion_id),
  CHECK ((canal = 'whatsapp' AND conversacion_id IS NOT NULL AND contacto_id IS NOT NULL AND nube_conversacion_id IS NULL) OR (canal <> 'whatsapp' AND nube_conversacion_id IS NOT NULL AND conversacion_id IS NULL AND contacto_id IS NULL))
)

CREATE INDEX dulvo_crm_oportunidades_estado ON dulvo_crm_oportunidades (estado, updated_at)

CREATE TABLE dulvo_crm_hechos (
  id TEXT PRIMARY KEY CHECK (length(id) > 0),
  oportunidad_id TEXT NOT NULL REFERENCES dulvo_crm_oportunidades (id) ON DELETE CASCADE,
  hecho TEXT NOT NULL CHECK (hecho IN ('cita', 'pase')),
  detalle TEXT NOT NULL DEFAULT '',
  estado TEXT NOT NULL CHECK (estado IN ('en_espera', 'enviada', 'entregada')),
  seq INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  enviada_at TEXT,
  entregada_at TEXT
)

CREATE INDEX dulvo_crm_hechos_estado ON dulvo_crm_hechos (estado, updated_at)

-- down

DROP INDEX dulvo_crm_hechos_estado

DROP TABLE dulvo_crm_hechos

DROP INDEX dulvo_crm_oportunidades_estado

DROP TABLE dulvo_crm_oportunidades

DROP TABLE dulvo_enlace_crm
