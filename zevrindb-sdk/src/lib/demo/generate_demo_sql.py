#!/usr/bin/python3
"""Writes the built-in demo database script: a small invented music store.

Usage: generate_demo_sql.py <output.sql>

Eleven related tables with keys and a few thousand rows, all made up here
from fixed word lists and a seeded random source, so every build writes the
same script. The script is one transaction of plain SQLite statements.
"""
import random
import sys

rng = random.Random(20260101)

SCHEMA = """
PRAGMA foreign_keys = ON;
BEGIN;
CREATE TABLE genres (genre_id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE media_types (media_type_id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE artists (artist_id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE albums (
  album_id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  artist_id INTEGER NOT NULL REFERENCES artists(artist_id),
  release_year INTEGER
);
CREATE TABLE tracks (
  track_id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  album_id INTEGER REFERENCES albums(album_id),
  media_type_id INTEGER NOT NULL REFERENCES media_types(media_type_id),
  genre_id INTEGER REFERENCES genres(genre_id),
  composer TEXT,
  milliseconds INTEGER NOT NULL,
  bytes INTEGER,
  unit_price NUMERIC(10,2) NOT NULL
);
CREATE TABLE playlists (playlist_id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE playlist_tracks (
  playlist_id INTEGER NOT NULL REFERENCES playlists(playlist_id),
  track_id INTEGER NOT NULL REFERENCES tracks(track_id),
  PRIMARY KEY (playlist_id, track_id)
);
CREATE TABLE employees (
  employee_id INTEGER PRIMARY KEY,
  last_name TEXT NOT NULL,
  first_name TEXT NOT NULL,
  title TEXT,
  reports_to INTEGER REFERENCES employees(employee_id),
  hire_date TEXT,
  city TEXT,
  country TEXT,
  email TEXT
);
CREATE TABLE customers (
  customer_id INTEGER PRIMARY KEY,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  company TEXT,
  city TEXT,
  country TEXT,
  email TEXT NOT NULL,
  support_rep_id INTEGER REFERENCES employees(employee_id)
);
CREATE TABLE invoices (
  invoice_id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(customer_id),
  invoice_date TEXT NOT NULL,
  billing_city TEXT,
  billing_country TEXT,
  total NUMERIC(10,2) NOT NULL
);
CREATE TABLE invoice_lines (
  invoice_line_id INTEGER PRIMARY KEY,
  invoice_id INTEGER NOT NULL REFERENCES invoices(invoice_id),
  track_id INTEGER NOT NULL REFERENCES tracks(track_id),
  unit_price NUMERIC(10,2) NOT NULL,
  quantity INTEGER NOT NULL
);
CREATE INDEX albums_artist ON albums(artist_id);
CREATE INDEX tracks_album ON tracks(album_id);
CREATE INDEX invoices_customer ON invoices(customer_id);
CREATE INDEX invoice_lines_invoice ON invoice_lines(invoice_id);
"""

GENRES = ["Drift Pop", "Basalt Rock", "Lantern Folk", "Tidal Jazz", "Copper Blues", "Neon Choir",
          "Static Soul", "Harbor Funk", "Orchard Country", "Glass Electronica", "Ember Metal", "Quiet Ambient"]
MEDIA = ["Lossless file", "Compressed file", "Vinyl rip", "Cassette transfer", "Studio master"]
NAME_A = ["Velvet", "Hollow", "Marble", "Crimson", "Paper", "Northern", "Silver", "Wandering", "Brass", "Sleepy",
          "Electric", "Lunar", "Amber", "Cobalt", "Distant", "Gentle", "Restless", "Winter", "Golden", "Midnight"]
NAME_B = ["Owls", "Harbor", "Engines", "Lanterns", "Foxes", "Orchard", "Signals", "Tides", "Ravens", "Comets",
          "Meadows", "Circuits", "Kites", "Rivers", "Echoes", "Sparrows", "Lighthouse", "Anchors", "Pines", "Clocks"]
WORDS = ["morning", "road", "window", "letters", "fire", "river", "song", "shadow", "garden", "stone", "light",
         "summer", "rain", "city", "ocean", "bridge", "dream", "mirror", "thread", "harvest", "compass", "lullaby"]
FIRST = ["Ada", "Bram", "Cleo", "Dario", "Elin", "Femi", "Greta", "Hugo", "Ines", "Jonas", "Kira", "Lior", "Mina",
         "Nils", "Oona", "Pavel", "Quinn", "Rosa", "Sami", "Tove", "Uma", "Viktor", "Wren", "Yara", "Zeno"]
LAST = ["Ashdown", "Brightwater", "Calloway", "Dunmore", "Everly", "Fairholm", "Greenhalgh", "Hartwell", "Ivers",
        "Jessup", "Kettering", "Larkspur", "Merriweather", "Northcott", "Oakridge", "Pemberly", "Quillon",
        "Redfern", "Stillwater", "Thornbury", "Underhill", "Vanterpool", "Whitlock", "Yarrow"]
PLACES = [("Lisbon", "Portugal"), ("Oslo", "Norway"), ("Toronto", "Canada"), ("Osaka", "Japan"),
          ("Lyon", "France"), ("Porto Alegre", "Brazil"), ("Cork", "Ireland"), ("Tartu", "Estonia"),
          ("Perth", "Australia"), ("Leipzig", "Germany"), ("Austin", "USA"), ("Valparaiso", "Chile")]
PLAYLISTS = ["Road Trip", "Rainy Sunday", "Focus", "Late Night", "Workout", "Dinner Party", "Staff Picks",
             "New Arrivals", "Acoustic Corner", "Deep Cuts", "Morning Coffee", "Weekend Mix"]


def q(text):
    return "'" + text.replace("'", "''") + "'"


def title(words):
    return " ".join(w.capitalize() for w in words)


def insert(out, table, columns, rows):
    for row in rows:
        values = ", ".join("NULL" if v is None else q(v) if isinstance(v, str) else str(v) for v in row)
        out.append(f"INSERT INTO {table} ({', '.join(columns)}) VALUES ({values});")


def main():
    out = [SCHEMA.strip()]
    insert(out, "genres", ["genre_id", "name"], [(i + 1, g) for i, g in enumerate(GENRES)])
    insert(out, "media_types", ["media_type_id", "name"], [(i + 1, m) for i, m in enumerate(MEDIA)])

    artists = []
    seen = set()
    while len(artists) < 120:
        name = f"The {rng.choice(NAME_A)} {rng.choice(NAME_B)}"
        if name in seen:
            continue
        seen.add(name)
        artists.append((len(artists) + 1, name))
    insert(out, "artists", ["artist_id", "name"], artists)

    albums = []
    for album_id in range(1, 301):
        albums.append((album_id, title(rng.sample(WORDS, rng.randint(1, 3))), rng.randint(1, len(artists)),
                       rng.randint(1968, 2025)))
    insert(out, "albums", ["album_id", "title", "artist_id", "release_year"], albums)

    tracks = []
    for track_id in range(1, 3001):
        price = rng.choice(["0.99", "1.29", "1.99"])
        composer = None if rng.random() < 0.2 else f"{rng.choice(FIRST)} {rng.choice(LAST)}"
        ms = rng.randint(95_000, 480_000)
        tracks.append((track_id, title(rng.sample(WORDS, rng.randint(1, 4))), rng.randint(1, len(albums)),
                       rng.randint(1, len(MEDIA)), rng.randint(1, len(GENRES)), composer, ms, ms * 32, price))
    insert(out, "tracks", ["track_id", "name", "album_id", "media_type_id", "genre_id", "composer", "milliseconds",
                           "bytes", "unit_price"], tracks)

    insert(out, "playlists", ["playlist_id", "name"], [(i + 1, p) for i, p in enumerate(PLAYLISTS)])
    pairs = []
    for playlist_id in range(1, len(PLAYLISTS) + 1):
        for track_id in sorted(rng.sample(range(1, len(tracks) + 1), rng.randint(20, 80))):
            pairs.append((playlist_id, track_id))
    insert(out, "playlist_tracks", ["playlist_id", "track_id"], pairs)

    # A general manager, two sales managers under them, five agents under those.
    staff = [(1, "Ashdown", "Mara", "General Manager", None)]
    staff += [(2, "Fairholm", "Tomas", "Sales Manager", 1), (3, "Ivers", "Lena", "Sales Manager", 1)]
    staff += [(4 + i, rng.choice(LAST), rng.choice(FIRST), "Sales Support Agent", 2 + i % 2) for i in range(5)]
    employees = []
    for employee_id, last, first, role, boss in staff:
        city, country = rng.choice(PLACES)
        employees.append((employee_id, last, first, role, boss, f"20{rng.randint(10, 24):02d}-0{rng.randint(1, 9)}-15",
                          city, country, f"{first.lower()}.{last.lower()}@example.invalid"))
    insert(out, "employees", ["employee_id", "last_name", "first_name", "title", "reports_to", "hire_date", "city",
                              "country", "email"], employees)

    customers = []
    for customer_id in range(1, 201):
        first, last = rng.choice(FIRST), rng.choice(LAST)
        city, country = rng.choice(PLACES)
        company = None if rng.random() < 0.7 else f"{rng.choice(NAME_A)} {rng.choice(['Labs', 'Studio', 'Works'])}"
        customers.append((customer_id, first, last, company, city, country,
                          f"{first.lower()}{customer_id}@example.invalid", rng.randint(4, 8)))
    insert(out, "customers", ["customer_id", "first_name", "last_name", "company", "city", "country", "email",
                              "support_rep_id"], customers)

    prices = {t[0]: t[8] for t in tracks}
    invoices, lines = [], []
    for invoice_id in range(1, 801):
        customer = customers[rng.randint(0, len(customers) - 1)]
        chosen = rng.sample(range(1, len(tracks) + 1), rng.randint(1, 6))
        cents = 0
        for track_id in chosen:
            quantity = 1 if rng.random() < 0.9 else 2
            lines.append((len(lines) + 1, invoice_id, track_id, prices[track_id], quantity))
            cents += round(float(prices[track_id]) * 100) * quantity
        date = f"{rng.randint(2021, 2025)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
        invoices.append((invoice_id, customer[0], date, customer[4], customer[5], f"{cents // 100}.{cents % 100:02d}"))
    insert(out, "invoices", ["invoice_id", "customer_id", "invoice_date", "billing_city", "billing_country", "total"],
           invoices)
    insert(out, "invoice_lines", ["invoice_line_id", "invoice_id", "track_id", "unit_price", "quantity"], lines)

    out.append("COMMIT;")
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
