// The demo page: one card per sample server. A click signs in through the
// URL sign-in flow with the credentials handed over in memory, so no address,
// history entry or referrer ever holds them.
import { useNavigate } from 'react-router';
import { forgetSignInMaterialAtLoad } from '../app/signIn';
import { useConnectionStore } from '../stores/connection';

declare global {
  interface Window {
    // Passwords of the sample servers by card name, set by the demo deployment.
    __ZDB_DEMO_PASSWORDS?: Record<string, string> | null;
  }
}

export interface DemoCard {
  type: string;
  name: string;
  host: string;
  port: number;
  username: string;
  database: string;
  colour: string;
  icon: string;
  description: string;
}

export const DEMO_CARDS: DemoCard[] = [
  {
    type: 'postgres',
    name: 'PostgreSQL',
    host: 'postgres',
    port: 5432,
    username: 'postgres',
    database: 'chinook',
    colour: '#336791',
    icon: 'PG',
    description: 'Advanced open-source relational database with JSONB, arrays, and window functions',
  },
  {
    type: 'mysql',
    name: 'MySQL',
    host: 'mysql',
    port: 3306,
    username: 'root',
    database: 'Chinook',
    colour: '#4479A1',
    icon: 'My',
    description: "World's most popular open-source database with stored procedures and triggers",
  },
  {
    type: 'mysql',
    name: 'MariaDB',
    host: 'mariadb',
    port: 3306,
    username: 'root',
    database: 'Chinook',
    colour: '#003545',
    icon: 'Ma',
    description: 'MySQL-compatible fork with advanced storage engines and query optimizations',
  },
  {
    type: 'mssql',
    name: 'SQL Server',
    host: 'mssql',
    port: 1433,
    username: 'sa',
    database: 'Chinook',
    colour: '#CC2927',
    icon: 'MS',
    description: 'Microsoft enterprise database with T-SQL, clustered indexes, and full-text search',
  },
  {
    type: 'oracle',
    name: 'Oracle',
    host: 'oracle',
    port: 1521,
    username: 'testuser',
    database: 'XEPDB1',
    colour: '#F80000',
    icon: 'Or',
    description: 'Enterprise-grade database with PL/SQL, sequences, and materialized views',
  },
  {
    type: 'sqlite',
    name: 'SQLite',
    host: '/tmp/zevrindb-test/chinook.db',
    port: 0,
    username: '',
    database: '',
    colour: '#003B57',
    icon: 'SQ',
    description: 'Lightweight file-based database, zero configuration, serverless',
  },
];

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function demoCredentials(card: DemoCard, password: string): string {
  const { type, host, port, username, database } = card;
  return base64Utf8(JSON.stringify({ type, host, port, username, password, database }));
}

export function DemoPage() {
  const navigate = useNavigate();
  const open = async (card: DemoCard) => {
    await useConnectionStore
      .getState()
      .disconnect()
      .catch(() => undefined);
    window.__ZDB_INITIAL_CREDENTIALS = demoCredentials(card, window.__ZDB_DEMO_PASSWORDS?.[card.name] ?? '');
    forgetSignInMaterialAtLoad();
    navigate('/login?force');
  };
  return (
    <main className="zdb-demo" data-testid="demo-page">
      <h1>ZevrinDB Demo</h1>
      <p>Explore the Chinook sample database — a digital music store with 11 tables and 17,000+ rows — across 5 database platforms.</p>
      <div className="zdb-cards">
        {DEMO_CARDS.map((card) => (
          <button key={card.name} type="button" className="zdb-card zdb-demo-card" style={{ ['--card-colour' as string]: card.colour }} onClick={() => void open(card)}>
            <span className="zdb-demo-icon" style={{ background: card.colour }} aria-hidden="true">
              {card.icon}
            </span>
            <strong>{card.name}</strong>
            <span className="zdb-muted">11 tables · 17K+ rows</span>
            <span>{card.description}</span>
            <span>Click to connect →</span>
          </button>
        ))}
      </div>
      <footer className="zdb-footer">
        <p>
          All databases are loaded with the{' '}
          <a href="https://github.com/lerocha/chinook-database" target="_blank" rel="noopener noreferrer">
            Chinook
          </a>{' '}
          sample database.
        </p>
        <p>
          Run <code>make demo</code> to start all databases with fresh demo data.
        </p>
      </footer>
    </main>
  );
}
