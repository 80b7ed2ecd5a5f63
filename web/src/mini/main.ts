// The focus mini page: its sheet. The pill itself comes with the mini page work.
import "../styles/mini.css";
