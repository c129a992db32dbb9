import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ChromeApp } from './ChromeApp';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ChromeApp />
  </StrictMode>,
);
